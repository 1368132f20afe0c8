// quenfold-lsp: a language server (Language Server Protocol 3.17) over a
// byte stream. `Framing` cuts the stream into messages; `Server` answers
// them and analyses documents, on a worker thread or, for tests and the fuzz
// target, in the calling thread; `serve` runs both over two descriptors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lsp/analysis.h"
#include "lsp/outline.h"
#include "lsp/text.h"

namespace quenfold::lsp {

// Cuts "Content-Length: N\r\n\r\n" framed messages out of the bytes fed.
class Framing {
 public:
  enum class Status { kNone, kMessage, kBadHeader, kTooLarge };
  // The largest body taken; a longer one is skipped.
  static constexpr size_t kMaxBody = size_t{256} << 20;

  void feed(std::string_view bytes);
  // The next message in `body`, or why there is none.
  Status next(std::string& body);

 private:
  std::string buffer_;
  size_t skip_ = 0;  // bytes of a too large body still to drop
};

// A body framed for sending.
std::string frame(std::string_view body);

class Worker;

class Server {
 public:
  using Send = std::function<void(const std::string& body)>;
  using Clock = std::chrono::steady_clock;

  // `threaded`: analyses run on a worker thread (else at once, in tick).
  Server(Send send, bool threaded);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Handles one message body.
  void handle(std::string_view body);
  // Starts the analyses whose time has come and publishes finished ones.
  // Returns the milliseconds until the next one is due, or -1 when none is.
  int tick();
  // A descriptor that becomes readable when the worker has a result; -1 without a worker.
  int wake_fd() const;
  // Analyses to wait for (the worker's, or due ones).
  bool busy() const;

  bool exited() const { return exited_; }
  int exit_status() const { return shutdown_ ? 0 : 1; }

  // The limits of every run (tests lower them).
  Limits limits;

 private:
  struct Document {
    std::string uri;
    std::string path;  // empty when the URI is not a file
    int64_t version = 0;
    std::string text;
    std::unique_ptr<LineIndex> index;
    std::unique_ptr<Outline> outline;
    std::optional<Clock::time_point> due;  // an analysis is wanted then
    RunOutcome last_run;
    std::vector<std::string> reach;  // the files it includes, directly or not, when reach_at is current
    uint64_t reach_at = 0;
    const LineIndex& lines();
    const Outline& read();
    void changed();
  };
  struct Included {
    std::string text;
    int64_t mtime = 0;
    int64_t size = 0;
    LineIndex index;
    Outline outline;
  };
  struct Site {
    std::string path;
    std::string uri;
    Range range;
  };
  // A file in the outline of a document: the document or one it includes.
  struct FileOutline {
    std::string path;
    std::string uri;
    const Outline* outline;
    const LineIndex* index;
  };

  void request(const std::string& method, const nlohmann::json& id, const nlohmann::json& params);
  void notification(const std::string& method, const nlohmann::json& params);
  void reply(const nlohmann::json& id, const nlohmann::json& result);
  void reply_error(const nlohmann::json& id, int code, const std::string& message);
  void notify(const std::string& method, const nlohmann::json& params);

  void did_open(const nlohmann::json& params);
  void did_change(const nlohmann::json& params);
  void did_close(const nlohmann::json& params);
  void did_save(const nlohmann::json& params);
  void configure(const nlohmann::json& settings);
  nlohmann::json hover(const nlohmann::json& params);
  nlohmann::json definition(const nlohmann::json& params);
  nlohmann::json references(const nlohmann::json& params);
  nlohmann::json completion(const nlohmann::json& params);
  nlohmann::json symbols(const nlohmann::json& params);
  nlohmann::json folding(const nlohmann::json& params);

  Document* document(const nlohmann::json& params);
  std::string root_of(const std::string& path) const;
  std::string uri_of(const std::string& path) const;
  std::vector<FileOutline> reachable(Document& doc);
  const Included* included(const std::string& path);
  std::string resolve_include(const std::string& root, const std::string& name) const;
  std::string macro_markdown(Document& doc, const std::string& name);
  // What references to `name` on the program's line `line` of the document gave in its last run.
  std::string gave_markdown(Document& doc, uint64_t line, const std::string& name);
  nlohmann::json written_hover(Document& doc, size_t offset);

  void schedule(Document& doc, int delay_ms);
  void schedule_all(int delay_ms);
  // The open documents that include `doc`, directly or not.
  void schedule_dependents(Document& doc, int delay_ms);
  // The files `doc` includes, kept until it changes or reach_generation_
  // does (files changed on disk). The names of files do not depend on
  // whether they are open, so opening and closing keep what others reach; a
  // change that adds an @INCLUDE to an included file is seen by those that
  // include it once files change on disk.
  const std::vector<std::string>& reach_of(Document& doc);
  RunRequest request_for(Document& doc) const;
  void publish(const std::string& uri, int64_t version, Analysis&& analysis);
  void publish_file(const std::string& key);

  Send send_;
  std::unique_ptr<Worker> worker_;
  bool initialized_ = false;
  bool shutdown_ = false;
  bool exited_ = false;
  Settings settings_;
  std::vector<std::string> folders_;  // workspace folders, as paths
  std::map<std::string, Document> documents_;  // by URI
  std::map<std::string, Included> included_;   // files read for outlines, by path
  // Diagnostics that each document's last analysis gave, by the file they are on.
  std::map<std::string, std::map<std::string, std::vector<Diagnostic>>> contributions_;
  bool hierarchical_symbols_ = true;
  uint64_t reach_generation_ = 1;  // changes when what includes what may have
};

// Reads messages from `in_fd` and writes answers to `out_fd` until `exit` or
// the end of the input. Returns the exit status.
int serve(int in_fd, int out_fd);

}  // namespace quenfold::lsp
