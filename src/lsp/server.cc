/*
 * Implements a language server over JSON-RPC with Content-Length framing. serve polls the client's
 * input and the worker's wake pipe, Framing cuts the bytes into message bodies, and Server::handle
 * checks each envelope before dispatching requests and notifications. Open documents keep their
 * text plus a line index and an outline that are built lazily. Edits give documents a due time,
 * and tick sends due documents to analysis, on the Worker thread or inline, then publishes what
 * comes back. Diagnostics are stored per analyzing document and per file, so one file's list
 * merges every open document's contribution. Hover, definition, references, completion and symbols
 * read the outlines of a document and of the files its includes reach, plus the outcome of its
 * last run.
 */
#include "lsp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/chars.h"
#include "base/words.h"
#include "driver/dispatch.h"
#include "lsp/reference.h"
#include "quenfold/quenfold.h"

namespace quenfold::lsp {

using json = nlohmann::json;

namespace {

// The first five are the standard JSON-RPC error codes. kServerNotInitialized is the code the
// language server protocol uses for a request that arrives before initialize.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;

// Framing drops everything buffered once the buffer passes this size and still holds no blank line
// ending the header.
constexpr size_t kMaxHeader = 64 * 1024;
// 16 << 20 bytes is 16 MiB. included() treats larger files as unreadable, so they add no outline.
constexpr size_t kMaxIncludedFile = size_t{16} << 20;
// Caps how many files reachable() collects for one document, the document itself included, so a
// wide or deep include tree costs bounded work.
constexpr size_t kMaxReachable = 64;
// Byte limit on the values shown in hovers; shorten cuts longer ones.
constexpr size_t kShownValue = 400;
// A macro hover lists at most this many definition places and counts the rest.
constexpr size_t kShownDefinitions = 5;
// Completion stops adding items at this count and marks the list incomplete.
constexpr size_t kCompletionItems = 100;

// Writes compact JSON. Invalid UTF-8 in strings is replaced instead of throwing, so a document
// with bad bytes still produces a message.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json to_json(Position p) { return {{"line", p.line}, {"character", p.character}}; }
json to_json(const Range& r) { return {{"start", to_json(r.start)}, {"end", to_json(r.end)}}; }

// Throws a json exception when a field is missing or is not an unsigned integer. handle turns that
// into an invalid-params reply.
Position position_of(const json& j) {
  return {j.at("line").get<uint32_t>(), j.at("character").get<uint32_t>()};
}

// Half-open test: an offset equal to s.end is outside. touches, below, accepts that offset and
// rejects empty spans.
bool contains(Span s, size_t offset) { return s.begin <= offset && offset < s.end; }
// A cursor just after a name still stands on it.
bool touches(Span s, size_t offset) { return s.begin <= offset && offset <= s.end && s.begin != s.end; }

// Cuts at limit bytes, then backs up over UTF-8 continuation bytes so that no character is split.
// With limit 4 and "abcéd", byte 4 is the second byte of é, so cut becomes 3 and the result is
// "abc...".
std::string shorten(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// Lengthens the fence until the text does not contain it. If the text holds ```, the fence becomes
// four backticks, so the code block cannot close early.
std::string fenced(const std::string& text) {
  std::string fence = "```";
  while (text.find(fence) != std::string::npos) fence += '`';
  return fence + "\n" + text + "\n" + fence;
}

// ASCII-only comparison, used for header names because they are matched without regard to case.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Text naming a definition's directive in hovers and completion; "@?" when the code has no table
// entry.
const char* directive_name(int code) {
  const Entry* e = directive_entry(code);
  return e != nullptr ? e->name.data() : "@?";
}

}  // namespace

// ---- Framing ----------------------------------------------------------

void Framing::feed(std::string_view bytes) {
  // Bytes still owed to a body dropped as too large are discarded first, so the next header is
  // looked for where that body ends.
  if (skip_ > 0) {
    size_t n = std::min(skip_, bytes.size());
    skip_ -= n;
    bytes.remove_prefix(n);
  }
  buffer_.append(bytes);
}

// Yields at most one complete body per call. The caller loops until kNone, because one read may
// carry several messages or only part of one.
Framing::Status Framing::next(std::string& body) {
  size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    // With no header end yet, waiting is fine until the buffer passes kMaxHeader; then everything
    // buffered is dropped.
    if (buffer_.size() > kMaxHeader) {
      buffer_.clear();
      return Status::kBadHeader;
    }
    return Status::kNone;
  }
  // Header lines "Name: value"; names without regard to case.
  std::optional<size_t> length;
  bool bad = false;
  size_t at = 0;
  // Walks each header line; lines other than Content-Length are ignored. A later valid
  // Content-Length overrides an earlier one, but any bad one marks the whole header bad.
  while (at < end) {
    size_t eol = buffer_.find("\r\n", at);
    if (eol == std::string::npos || eol > end) eol = end;
    std::string_view header(buffer_.data() + at, eol - at);
    size_t colon = header.find(':');
    if (colon != std::string_view::npos && equal_ignoring_case(header.substr(0, colon), "Content-Length")) {
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      size_t n = 0;
      // Allowing at most 18 digits keeps n below 10^18, so the sum cannot overflow a 64-bit
      // size_t. An empty value or one such as "12a" makes the header bad.
      bool digits = !value.empty() && value.size() <= 18;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        if (digits) n = n * 10 + static_cast<size_t>(c - '0');
      }
      if (digits) {
        length = n;
      } else {
        bad = true;
      }
    }
    at = eol + 2;
  }
  // The body begins right after the four bytes of the blank line.
  size_t start = end + 4;
  // A bad or missing length drops only the header. Whatever follows is then read as the start of
  // the next message.
  if (bad || !length) {
    buffer_.erase(0, start);
    return Status::kBadHeader;
  }
  // For an oversized body: if it is all here, it is dropped. Otherwise what has arrived is
  // dropped, and skip_ records how many more bytes feed must throw away.
  if (*length > kMaxBody) {
    size_t have = buffer_.size() - start;
    if (have >= *length) {
      buffer_.erase(0, start + *length);
    } else {
      skip_ = *length - have;
      buffer_.clear();
    }
    return Status::kTooLarge;
  }
  // The body is incomplete, so everything stays buffered until more arrives.
  if (buffer_.size() - start < *length) return Status::kNone;
  body.assign(buffer_, start, *length);
  buffer_.erase(0, start + *length);
  return Status::kMessage;
}

// The only header written is Content-Length, and it counts the body's bytes, not its characters.
std::string frame(std::string_view body) {
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

// ---- Worker -----------------------------------------------------------

// Runs analyses one at a time on a thread of its own; only the latest job of
// each document waits.
class Worker {
 public:
  // One finished analysis. It carries the document version it ran on, so publish can drop results
  // for text that has since changed.
  struct Result {
    std::string uri;
    int64_t version;
    Analysis analysis;
  };

  // The state is held by a shared_ptr that the thread captures. A detached thread therefore keeps
  // the state, with its mutex and pipe, alive after the Worker is destroyed. The pipe is
  // nonblocking, so take can drain it and the worker's one-byte write does not block.
  Worker() : state_(std::make_shared<State>()) {
    if (pipe2(state_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([state = state_] { loop(*state); });
  }

  ~Worker() {
    // Sets stop under the lock and wakes the loop. The loop then returns at its wait, or after its
    // current run without queuing the result.
    bool running;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stop = true;
      running = state_->running;
    }
    state_->wake.notify_all();
    // A run in progress ends at its limits; the process need not wait for it.
    if (running) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // Jobs are keyed by uri. A job submitted while an older one for the same document is still
  // waiting replaces it, so only the newest text gets analyzed.
  void submit(const std::string& uri, int64_t version, RunRequest request) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      auto& job = state_->jobs[uri];
      job.version = version;
      job.request = std::move(request);
    }
    state_->wake.notify_all();
  }

  // Empties the wake pipe first, so poll stops reporting it, then moves out every queued result.
  // The loop queues a result before writing its byte, so a byte left over after this only causes
  // one extra wakeup with nothing to take.
  std::vector<Result> take() {
    char drain[256];
    while (read(state_->pipe[0], drain, sizeof drain) > 0) {
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<Result> out(std::make_move_iterator(state_->results.begin()),
                            std::make_move_iterator(state_->results.end()));
    state_->results.clear();
    return out;
  }

  // True while a run is in progress or anything waits to be run or taken. Server::busy adds
  // documents that are still due.
  bool busy() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->running || !state_->jobs.empty() || !state_->results.empty();
  }

  // The read end that serve polls; one byte arrives after each queued result.
  int fd() const { return state_->pipe[0]; }

 private:
  struct Job {
    int64_t version = 0;
    RunRequest request;
  };
  // Shared between the Worker and its thread. jobs, results, stop and running are touched only
  // under mutex. pipe is set before the thread starts and does not change.
  struct State {
    // Runs when the last owner, the Worker or its thread, lets go, and closes both pipe ends.
    ~State() {
      close(pipe[0]);
      close(pipe[1]);
    }
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, Job> jobs;
    std::deque<Result> results;
    bool stop = false;
    bool running = false;
    int pipe[2] = {-1, -1};
  };

  // Takes the job of the first uri in map order and runs analyze outside the lock, so submit, take
  // and busy are not held up during a run. It then queues the result and writes one byte to wake
  // the poll in serve.
  static void loop(State& state) {
    for (;;) {
      std::string uri;
      Job job;
      {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.wake.wait(lock, [&] { return state.stop || !state.jobs.empty(); });
        // A stop request wins over jobs still waiting; those are dropped.
        if (state.stop) return;
        auto first = state.jobs.begin();
        uri = first->first;
        job = std::move(first->second);
        state.jobs.erase(first);
        state.running = true;
      }
      Analysis analysis;
      try {
        analysis = analyze(job.request);
      } catch (const std::exception&) {
        // Out of memory outside the run itself: no diagnostics this time.
      }
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.running = false;
        // After stop, the result is dropped, since the Worker and the Server it reports to may
        // already be gone.
        if (state.stop) return;
        state.results.push_back(Result{std::move(uri), job.version, std::move(analysis)});
      }
      // A failed write is ignored. With the pipe full, unread bytes are already waiting, and they
      // wake poll just the same.
      ssize_t ignored = write(state.pipe[1], "", 1);
      (void)ignored;
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// ---- Documents --------------------------------------------------------

const LineIndex& Server::Document::lines() {
  // Built on first use after a change and kept until changed() discards it.
  if (!index) index = std::make_unique<LineIndex>(text);
  return *index;
}

// Follows the same lazy rule as lines(); the reference stays valid until the next changed().
const Outline& Server::Document::read() {
  if (!outline) outline = std::make_unique<Outline>(read_outline(text));
  return *outline;
}

// Must follow every edit of text. Otherwise lines() and read() keep answering with offsets and
// definitions from the old text.
void Server::Document::changed() {
  index.reset();
  outline.reset();
}

// ---- Server -----------------------------------------------------------

Server::Server(Send send, bool threaded) : send_(std::move(send)) {
  // Without a worker, tick runs each analysis inline before returning; serve asks for the threaded
  // form.
  if (threaded) worker_ = std::make_unique<Worker>();
}

Server::~Server() = default;

// Returns -1 when there is no worker; poll ignores a negative descriptor, so only the input is
// watched.
int Server::wake_fd() const { return worker_ ? worker_->fd() : -1; }

bool Server::busy() const {
  if (worker_ && worker_->busy()) return true;
  // Work remains while the worker holds anything or any document still has a pending due time.
  return std::any_of(documents_.begin(), documents_.end(), [](const auto& d) { return d.second.due.has_value(); });
}

void Server::reply(const json& id, const json& result) {
  send_(dump(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}));
}

void Server::reply_error(const json& id, int code, const std::string& message) {
  send_(dump(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}));
}

void Server::notify(const std::string& method, const json& params) {
  send_(dump(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}));
}

// Checks the JSON-RPC envelope step by step. Errors found before a usable id is known are answered
// with a null id. Notifications, which have no id, never get an error reply. After exit, every
// message is ignored.
void Server::handle(std::string_view body) {
  if (exited_) return;
  json message;
  try {
    message = json::parse(body);
  } catch (const json::exception&) {
    reply_error(nullptr, kParseError, "The message is not JSON");
    return;
  }
  if (!message.is_object()) {
    reply_error(nullptr, kInvalidRequest, "A message must be a JSON object");
    return;
  }
  auto id = message.find("id");
  bool has_id = id != message.end();
  // An id of any other type cannot be echoed back, so the reply carries a null id.
  if (has_id && !id->is_string() && !id->is_number_integer()) {
    reply_error(nullptr, kInvalidRequest, "An id must be a number or a string");
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    // A response to a request of ours (none is sent that wants one) is ignored.
    if (has_id && (message.contains("result") || message.contains("error"))) return;
    reply_error(has_id ? *id : json(nullptr), kInvalidRequest, "A message needs a method");
    return;
  }
  // A missing or null params becomes an empty object, so handlers can use at() and contains()
  // without a null check. Arrays pass through, and field lookups on them throw.
  json params = message.value("params", json::object());
  if (params.is_null()) params = json::object();  // as some clients write a request without parameters
  if (!params.is_object() && !params.is_array()) {
    if (has_id) reply_error(*id, kInvalidParams, "params must be an object or an array");
    return;
  }
  // Handlers read params with at() and get(), which throw json exceptions on missing or mistyped
  // fields. Those become invalid-params replies, and other exceptions become internal errors.
  try {
    if (has_id) {
      request(method->get<std::string>(), *id, params);
    } else {
      notification(method->get<std::string>(), params);
    }
  } catch (const json::exception& e) {
    if (has_id) reply_error(*id, kInvalidParams, std::string("Invalid params: ") + e.what());
  } catch (const std::exception& e) {
    if (has_id) reply_error(*id, kInternalError, e.what());
  }
}

void Server::request(const std::string& method, const json& id, const json& params) {
  // initialize is accepted once. Before it, every other request gets kServerNotInitialized, and
  // after shutdown every request is refused.
  if (method == "initialize") {
    if (initialized_) {
      reply_error(id, kInvalidRequest, "The server is already initialized");
      return;
    }
    initialized_ = true;
    // Workspace folders come first. rootUri, and then rootPath, are used only when nothing earlier
    // gave a folder.
    if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array()) {
      for (const json& folder : params["workspaceFolders"]) {
        if (folder.is_object() && folder.contains("uri") && folder["uri"].is_string()) {
          std::string path = uri_to_path(folder["uri"].get<std::string>());
          if (!path.empty()) folders_.push_back(path);
        }
      }
    }
    if (folders_.empty() && params.contains("rootUri") && params["rootUri"].is_string()) {
      std::string path = uri_to_path(params["rootUri"].get<std::string>());
      if (!path.empty()) folders_.push_back(path);
    }
    if (folders_.empty() && params.contains("rootPath") && params["rootPath"].is_string()) {
      folders_.push_back(params["rootPath"].get<std::string>());
    }
    // Trims trailing slashes so root_of can test path.starts_with(folder + "/"): "/work/" becomes
    // "/work", while a lone "/" stays.
    for (std::string& folder : folders_) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    json hierarchical = json::json_pointer("/capabilities/textDocument/documentSymbol/hierarchicalDocumentSymbolSupport");
    // When the client does not say, hierarchical_symbols_ keeps its current value.
    if (params.contains(hierarchical) && params[hierarchical].is_boolean()) {
      hierarchical_symbols_ = params[hierarchical].get<bool>();
    }
    if (params.contains("initializationOptions")) configure(params["initializationOptions"]);
    // Positions are declared in UTF-16. The sync options promise open and close events, ranged
    // edits, which did_change applies, and saves without text.
    json capabilities = {
        {"positionEncoding", "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"completionProvider", {{"triggerCharacters", {"@", "("}}, {"resolveProvider", false}}},
        {"documentSymbolProvider", true},
        {"foldingRangeProvider", true},
        {"workspace", {{"workspaceFolders", {{"supported", true}, {"changeNotifications", true}}}}},
    };
    reply(id, {{"capabilities", capabilities}, {"serverInfo", {{"name", "quenfold-lsp"}, {"version", quenfold_version()}}}});
    return;
  }
  if (!initialized_) {
    reply_error(id, kServerNotInitialized, "The server is not initialized");
    return;
  }
  if (shutdown_) {
    reply_error(id, kInvalidRequest, "The server is shutting down");
    return;
  }
  if (method == "shutdown") {
    shutdown_ = true;
    reply(id, nullptr);
  } else if (method == "textDocument/hover") {
    reply(id, hover(params));
  } else if (method == "textDocument/definition") {
    reply(id, definition(params));
  } else if (method == "textDocument/references") {
    reply(id, references(params));
  } else if (method == "textDocument/completion") {
    reply(id, completion(params));
  } else if (method == "textDocument/documentSymbol") {
    reply(id, symbols(params));
  } else if (method == "textDocument/foldingRange") {
    reply(id, folding(params));
  } else {
    reply_error(id, kMethodNotFound, "Unknown method " + method);
  }
}

void Server::notification(const std::string& method, const json& params) {
  // exit is honored at any time. Every other notification is ignored before initialize and after
  // shutdown.
  if (method == "exit") {
    exited_ = true;
    return;
  }
  if (!initialized_ || shutdown_) return;
  if (method == "textDocument/didOpen") {
    did_open(params);
  } else if (method == "textDocument/didChange") {
    did_change(params);
  } else if (method == "textDocument/didClose") {
    did_close(params);
  } else if (method == "textDocument/didSave") {
    did_save(params);
  } else if (method == "workspace/didChangeConfiguration") {
    if (params.contains("settings")) configure(params["settings"]);
  } else if (method == "workspace/didChangeWatchedFiles") {
    // A watched file changed. The include cache is emptied and the reach generation bumped, so
    // every document's include list gets rebuilt; then all open documents rerun at once.
    included_.clear();
    ++reach_generation_;
    schedule_all(0);
  } else if (method == "workspace/didChangeWorkspaceFolders") {
    const json& event = params.at("event");
    for (const json& folder : event.value("removed", json::array())) {
      std::string path = uri_to_path(folder.at("uri").get<std::string>());
      folders_.erase(std::remove(folders_.begin(), folders_.end(), path), folders_.end());
    }
    for (const json& folder : event.value("added", json::array())) {
      std::string path = uri_to_path(folder.at("uri").get<std::string>());
      if (!path.empty()) folders_.push_back(path);
    }
    schedule_all(0);
  }
  // Other notifications ($/cancelRequest, $/setTrace, initialized...) need nothing.
}

// Accepts settings either under a "quenfold" key or at the top level. The new settings start as a
// copy, so fields the client leaves out keep their values, while a defines array that is present
// replaces the whole old list.
void Server::configure(const json& settings) {
  if (!settings.is_object()) return;
  const json& s = settings.contains("quenfold") && settings["quenfold"].is_object() ? settings["quenfold"] : settings;
  Settings next = settings_;
  if (s.contains("defines") && s["defines"].is_array()) {
    next.defines.clear();
    for (const json& d : s["defines"]) {
      if (d.is_string()) next.defines.push_back(d.get<std::string>());
    }
  }
  if (s.contains("includeDirectory") && s["includeDirectory"].is_string()) {
    next.include_dir = s["includeDirectory"].get<std::string>();
  }
  if (s.contains("options") && s["options"].is_string()) next.options = s["options"].get<std::string>();
  if (s.contains("trusted") && s["trusted"].is_boolean()) next.trusted = s["trusted"].get<bool>();
  if (s.contains("debounce") && s["debounce"].is_number_integer()) {
    // The debounce is clamped to 0..10000 ms: -5 becomes 0 and 20000 becomes 10000.
    next.debounce_ms = std::clamp(s["debounce"].get<int>(), 0, 10000);
  }
  settings_ = std::move(next);
  // A settings change can alter every result, so every open document reruns now.
  schedule_all(0);
}

// Returns null for a document that is not open; a missing textDocument.uri throws.
Server::Document* Server::document(const json& params) {
  const std::string& uri = params.at("textDocument").at("uri").get_ref<const std::string&>();
  auto found = documents_.find(uri);
  return found == documents_.end() ? nullptr : &found->second;
}

void Server::did_open(const json& params) {
  const json& item = params.at("textDocument");
  std::string uri = item.at("uri").get<std::string>();
  // Reopening a uri reuses its entry and overwrites its text and version.
  Document& doc = documents_[uri];
  doc.uri = uri;
  doc.path = uri_to_path(uri);
  // Only absolute paths are kept. An empty path marks a document with no file, whose diagnostics
  // are then keyed by its uri.
  if (!doc.path.empty() && doc.path[0] != '/') doc.path.clear();
  doc.version = item.value("version", int64_t{0});
  doc.text = item.at("text").get<std::string>();
  doc.changed();
  // Setting reach_at to 0 makes reach_of rebuild the include list, since the list is reused only
  // while reach_at matches reach_generation_.
  doc.reach_at = 0;
  // The document itself runs now. Files that include it wait the debounce.
  schedule(doc, 0);
  schedule_dependents(doc, settings_.debounce_ms);
}

void Server::did_change(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return;
  const json& changes = params.at("contentChanges");
  // Changes apply in order, each one to the text the previous one left. That is why the line index
  // is dropped after every change, before the next range is converted.
  for (const json& change : changes) {
    const std::string& text = change.at("text").get_ref<const std::string&>();
    if (!change.contains("range") || change["range"].is_null()) {
      doc->text = text;
    } else {
      const LineIndex& index = doc->lines();
      size_t begin = index.offset(position_of(change["range"].at("start")));
      size_t end = index.offset(position_of(change["range"].at("end")));
      // A reversed range is swapped instead of rejected.
      if (end < begin) std::swap(begin, end);
      doc->text.replace(begin, end - begin, text);
    }
    doc->changed();
  }
  doc->reach_at = 0;
  const json& document_id = params.at("textDocument");
  if (document_id.contains("version") && document_id["version"].is_number_integer()) {
    doc->version = document_id["version"].get<int64_t>();
  }
  // schedule keeps the earliest due time. A burst of edits therefore runs once, a debounce after
  // the first edit, not after the last.
  schedule(*doc, settings_.debounce_ms);
  schedule_dependents(*doc, settings_.debounce_ms);
}

void Server::did_save(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return;
  // The text is replaced only when the client sent it; either way, the document and its dependents
  // run at once.
  if (params.contains("text") && params["text"].is_string()) {
    doc->text = params["text"].get<std::string>();
    doc->changed();
  }
  schedule(*doc, 0);
  schedule_dependents(*doc, 0);
}

// Withdraws what the closed document published for any file. Its own file's list is then
// republished from what other open documents still contribute.
void Server::did_close(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return;
  std::string uri = doc->uri;
  std::string key = doc->path.empty() ? uri : doc->path;
  documents_.erase(uri);
  std::set<std::string> keys{key};
  auto mine = contributions_.find(uri);
  if (mine != contributions_.end()) {
    for (const auto& [file, list] : mine->second) keys.insert(file);
    contributions_.erase(mine);
  }
  // What others say of the closed file stays; its own diagnostics go.
  for (const std::string& k : keys) publish_file(k);
  // Those that include it read it from disk again.
  for (auto& [other_uri, other] : documents_) {
    // reach_of is computed after the erase, so the key appears in a reach only as a file read from
    // disk.
    const std::vector<std::string>& reach = reach_of(other);
    if (!key.empty() && std::find(reach.begin(), reach.end(), key) != reach.end()) schedule(other, settings_.debounce_ms);
  }
}

// The longest workspace folder that holds the path wins: with folders /w and /w/sub, /w/sub/a gets
// /w/sub. A path in no folder gets its own directory, and a document with no path gets the first
// folder.
std::string Server::root_of(const std::string& path) const {
  std::string best;
  for (const std::string& folder : folders_) {
    if ((path.starts_with(folder + "/") || folder == "/") && folder.size() > best.size()) best = folder;
  }
  if (!best.empty()) return best;
  if (!path.empty()) return std::filesystem::path(path).parent_path().string();
  if (!folders_.empty()) return folders_.front();
  // A document of no file in no workspace: the server's directory, unless
  // that is the whole file system, which confines nothing (then no run).
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  return cwd == "/" ? std::string() : cwd;
}

// Prefers the uri a document was opened under, so locations and diagnostics use the client's own
// name for the file. Otherwise the uri is built from the path.
std::string Server::uri_of(const std::string& path) const {
  for (const auto& [uri, doc] : documents_) {
    if (doc.path == path) return uri;
  }
  return path_to_uri(path);
}

void Server::schedule(Document& doc, int delay_ms) {
  // Keeps the earlier of the pending due time and the new one.
  Clock::time_point when = Clock::now() + std::chrono::milliseconds(delay_ms);
  if (!doc.due || *doc.due > when) doc.due = when;
}

// Cached per document and keyed by generation. reachable lists the document itself first; that
// entry is left out, so reach holds only the files it includes.
const std::vector<std::string>& Server::reach_of(Document& doc) {
  if (doc.reach_at != reach_generation_) {
    doc.reach.clear();
    std::vector<FileOutline> files = reachable(doc);
    for (size_t i = 1; i < files.size(); ++i) doc.reach.push_back(files[i].path);
    doc.reach_at = reach_generation_;
  }
  return doc.reach;
}

// A document without a path cannot be included by path, so it has no dependents. Checking each
// other document may rebuild that document's reach, which stats and reads included files.
void Server::schedule_dependents(Document& doc, int delay_ms) {
  if (doc.path.empty()) return;
  for (auto& [uri, other] : documents_) {
    if (&other == &doc) continue;
    const std::vector<std::string>& reach = reach_of(other);
    if (std::find(reach.begin(), reach.end(), doc.path) != reach.end()) schedule(other, delay_ms);
  }
}

// Unlike schedule, this overwrites every due time, even an earlier one.
void Server::schedule_all(int delay_ms) {
  Clock::time_point when = Clock::now() + std::chrono::milliseconds(delay_ms);
  for (auto& [uri, doc] : documents_) doc.due = when;
}

// Copies every open document that has a path into the request, so the run can see unsaved text for
// those files as well as this one's.
RunRequest Server::request_for(Document& doc) const {
  RunRequest r;
  r.path = doc.path;
  r.root = root_of(doc.path);
  r.text = doc.text;
  r.settings = settings_;
  r.limits = limits;
  for (const auto& [uri, other] : documents_) {
    if (!other.path.empty()) r.open.push_back(OpenText{other.path, other.text});
  }
  return r;
}

// Starts every due document and returns how long poll may wait for the next one: -1 when nothing
// is pending, else the milliseconds left, never below 0. With one document due in 250 ms it
// returns 250. Results are published here, on the caller's thread, so documents_ is used from one
// thread only.
int Server::tick() {
  Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> next;
  for (auto& [uri, doc] : documents_) {
    if (!doc.due) continue;
    if (*doc.due > now) {
      if (!next || *doc.due < *next) next = doc.due;
      continue;
    }
    // The due time is cleared before the run, so an edit made meanwhile schedules a fresh run.
    doc.due.reset();
    if (worker_) {
      worker_->submit(uri, doc.version, request_for(doc));
    } else {
      publish(uri, doc.version, analyze(request_for(doc)));
    }
  }
  if (worker_) {
    for (Worker::Result& result : worker_->take()) publish(result.uri, result.version, std::move(result.analysis));
  }
  if (!next) return -1;
  // The clock is read again here, so the time spent on inline runs is not counted twice.
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(wait, 0));
}

// Drops results whose document closed, or whose version moved on, since submission. Diagnostics
// with an empty path belong to the analyzed document and are keyed by its path, or by its uri when
// it has no path.
void Server::publish(const std::string& uri, int64_t version, Analysis&& analysis) {
  auto found = documents_.find(uri);
  if (found == documents_.end() || found->second.version != version) return;  // closed, or changed since
  Document& doc = found->second;
  doc.last_run = std::move(analysis.run);
  std::map<std::string, std::vector<Diagnostic>> mine;
  for (auto& [path, list] : analysis.diagnostics) {
    std::string key = path.empty() ? (doc.path.empty() ? uri : doc.path) : path;
    auto& into = mine[key];
    into.insert(into.end(), list.begin(), list.end());
  }
  // Republishes every file this document reported on before or reports on now, so files it no
  // longer mentions get their lists cleared.
  std::set<std::string> keys;
  for (const auto& [key, list] : contributions_[uri]) keys.insert(key);
  for (const auto& [key, list] : mine) keys.insert(key);
  contributions_[uri] = std::move(mine);
  for (const std::string& key : keys) publish_file(key);
}

// Merges the lists every open document contributed for this file, skipping duplicates by equality.
// A file included by two open documents therefore shows each diagnostic once.
void Server::publish_file(const std::string& key) {
  std::vector<const Diagnostic*> all;
  for (const auto& [uri, files] : contributions_) {
    auto found = files.find(key);
    if (found == files.end()) continue;
    for (const Diagnostic& d : found->second) {
      if (std::none_of(all.begin(), all.end(), [&](const Diagnostic* o) { return *o == d; })) all.push_back(&d);
    }
  }
  json list = json::array();
  for (const Diagnostic* d : all) {
    json item = {{"range", to_json(d->range)}, {"severity", d->severity}, {"source", d->source}, {"message", d->message}};
    if (!d->code.empty()) item["code"] = d->code;
    if (!d->related.empty()) {
      json related = json::array();
      for (const Related& r : d->related) {
        related.push_back({{"location", {{"uri", uri_of(r.path)}, {"range", to_json(r.range)}}}, {"message", r.message}});
      }
      item["relatedInformation"] = related;
    }
    list.push_back(std::move(item));
  }
  // Keys that start with '/' are paths and become the uri the client knows. Other keys are already
  // the uris of documents with no file.
  std::string uri = !key.empty() && key[0] == '/' ? uri_of(key) : key;
  json params = {{"uri", uri}, {"diagnostics", list}};
  auto open = documents_.find(uri);
  // The version is sent only for files open in the client.
  if (open != documents_.end()) params["version"] = open->second.version;
  notify("textDocument/publishDiagnostics", params);
}

// ---- Outlines of includes ----------------------------------------------

std::string Server::resolve_include(const std::string& root, const std::string& name) const {
  // Empty names, and names containing ':', resolve to nothing. A name that does not begin with '.'
  // or '/' goes under the include directory, /usr/package unless the settings give one. A
  // directory resolves to the file named script inside it.
  if (name.empty() || name.find(':') != std::string::npos) return {};
  std::string full = name;
  if (name[0] != '.' && name[0] != '/') {
    std::string dir = settings_.include_dir.empty() ? std::string("/usr/package") : settings_.include_dir;
    full = dir + "/" + name;
  }
  std::string path = input_path(root, full);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += "/script";
  return path;
}

// Cache of included files read from disk, keyed by path and checked on each call by modification
// time in nanoseconds and by size. A changed file is read again, with its index and outline
// rebuilt. A missing, non-regular or oversized file is removed from the cache and gives null.
const Server::Included* Server::included(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxIncludedFile) {
    included_.erase(path);
    return nullptr;
  }
  auto found = included_.find(path);
  if (found != included_.end() && found->second.mtime == st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec &&
      found->second.size == st.st_size) {
    return &found->second;
  }
  Included& entry = included_[path];
  if (!file_text({}, path, entry.text)) {
    included_.erase(path);
    return nullptr;
  }
  entry.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  entry.size = st.st_size;
  entry.index = LineIndex(entry.text);
  entry.outline = read_outline(entry.text);
  return &entry;
}

// Breadth-first walk over the include names written in each outline, resolved against the
// document's root. An open document is used in place of the disk, so unsaved includes count. A set
// of seen paths stops cycles, and kMaxReachable caps the list.
std::vector<Server::FileOutline> Server::reachable(Document& doc) {
  std::vector<FileOutline> files{{doc.path, doc.uri, &doc.read(), &doc.lines()}};
  std::string root = root_of(doc.path);
  std::set<std::string> seen{doc.path};
  for (size_t i = 0; i < files.size() && files.size() < kMaxReachable; ++i) {
    // Copied, because push_back on files may reallocate it and invalidate a reference into it.
    std::vector<Include> includes = files[i].outline->includes;
    for (const Include& inc : includes) {
      std::string path = resolve_include(root, inc.name);
      // A path seen before, the document's own included, is skipped. A file that includes itself
      // or its includer therefore adds nothing.
      if (path.empty() || !seen.insert(path).second) continue;
      Document* open = nullptr;
      for (auto& [uri, other] : documents_) {
        // When two open documents share a path, the last one in map order is used.
        if (other.path == path) open = &other;
      }
      if (open != nullptr) {
        files.push_back({path, open->uri, &open->read(), &open->lines()});
      } else if (const Included* disk = included(path)) {
        files.push_back({path, path_to_uri(path), &disk->outline, &disk->index});
      }
      if (files.size() >= kMaxReachable) break;
    }
  }
  return files;
}

// ---- Requests ----------------------------------------------------------

namespace {

// The macro name at `offset`: a reference's, a definition's or a directive's.
std::optional<std::string> name_at(const Outline& outline, size_t offset) {
  // Definitions are checked first, so the name being defined wins over any reference around it.
  for (const Definition& d : outline.definitions) {
    if (touches(d.name_span, offset)) return d.name;
  }
  const NameUse* best = nullptr;
  for (const NameUse& use : outline.uses) {
    // The innermost reference holding the offset.
    if (contains(use.span, offset) || touches(use.name_span, offset)) {
      // With nested references such as $(A$(B)), an offset inside B's part lies in both spans, and
      // the shorter one, B's, is kept.
      if (best == nullptr || use.span.end - use.span.begin < best->span.end - best->span.begin) best = &use;
    }
  }
  if (best != nullptr) return best->name;
  return std::nullopt;
}

// Strips the root from paths under it: root /w and path /w/inc/x give inc/x. Other paths stay as
// they are.
std::string relative_to(const std::string& root, const std::string& path) {
  if (!root.empty() && path.starts_with(root + "/")) return path.substr(root.size() + 1);
  return path;
}

}  // namespace

// Builds a macro's hover text. Predefined names get only their manual summary. Otherwise the value
// shown is that of the first -D setting for the name, else the first definition met in reach
// order. Each definition with a value that is not a loop list adds its parameters, one per index.
std::string Server::macro_markdown(Document& doc, const std::string& name) {
  std::string root = root_of(doc.path);
  std::string md = "**" + name + "**";
  for (const Entry& e : predefined_entries()) {
    if (e.name == name) return md + " (predefined)\n\n" + std::string(e.summary);
  }
  std::vector<std::string> places;
  std::string first_value;
  bool found = false;
  for (const std::string& define : settings_.defines) {
    size_t equals = define.find('=');
    // A define without '=' names a macro with an empty value: "X" matches X with "", and "X=1"
    // gives "1".
    if (define.substr(0, equals) != name) continue;
    first_value = equals == std::string::npos ? std::string() : define.substr(equals + 1);
    places.emplace_back("given with `-D`");
    found = true;
  }
  std::vector<Parameter> parameters;
  size_t shown = 0;
  for (const FileOutline& file : reachable(doc)) {
    for (const Definition& d : file.outline->definitions) {
      if (d.name != name) continue;
      if (!found) {
        first_value = as_written(d.value);
        found = true;
      }
      // A loop variable takes its values from the list in turn, so that text is not scanned for
      // parameters.
      if (d.code != kFor) {
        for (const Parameter& p : parameters_of(d.value)) {
          if (std::none_of(parameters.begin(), parameters.end(), [&](const Parameter& q) { return q.index == p.index; })) {
            parameters.push_back(p);
          }
        }
      }
      // shown counts every definition, so the tail can say how many were left out: seven
      // definitions list five places and "and 2 more".
      if (shown++ < kShownDefinitions) {
        uint32_t line = file.index->position(d.name_span.begin).line + 1;
        std::string where = relative_to(root, file.path.empty() ? std::string("this document") : file.path);
        std::string what = std::string(directive_name(d.code));
        if (d.code == kFor) what += " (a loop variable: each of its values in turn)";
        std::string place = "`" + what;
        place += "` at ";
        place += where;
        place += " line ";
        place += std::to_string(line);
        places.push_back(std::move(place));
      }
    }
  }
  if (!found) {
    return md + "\n\nNot defined in this file, the files it includes or the settings' `-D`.";
  }
  md += "\n\n" + fenced(shorten(first_value, kShownValue));
  // places cannot be empty here. found was set together with a -D place or with the first
  // definition, whose place is always listed.
  md += "\n\nDefined: " + places.front();
  for (size_t i = 1; i < places.size(); ++i) md += "; " + places[i];
  if (shown > kShownDefinitions) md += "; and " + std::to_string(shown - kShownDefinitions) + " more";
  if (!parameters.empty()) {
    std::sort(parameters.begin(), parameters.end(), [](const Parameter& a, const Parameter& b) { return a.index < b.index; });
    md += "\n\nParameters: ";
    for (size_t i = 0; i < parameters.size(); ++i) {
      if (i != 0) md += ", ";
      md += "`$(" + std::to_string(parameters[i].index) +
            (parameters[i].has_fallback ? ":" + as_written(parameters[i].fallback) : std::string()) + ")`";
    }
  }
  auto value = doc.last_run.values.find(name);
  // The end-of-run value is shown only when it differs from the value text shown above.
  if (doc.last_run.ran && value != doc.last_run.values.end() && value->second != first_value) {
    md += "\n\nAt the end of the last run:\n\n" + fenced(shorten(value->second, kShownValue));
  }
  return md;
}

// Tries a directive word, then an include name, then a macro name; an offset on none of these
// falls to written_hover. A reference's hover range spans the whole $(...) and adds what it gave
// on this line in the last run. A definition's hover range spans only the name.
json Server::hover(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return nullptr;
  const LineIndex& index = doc->lines();
  size_t offset = index.offset(position_of(params.at("position")));
  const Outline& outline = doc->read();
  for (const DirectiveWord& w : outline.directives) {
    if (!touches(w.span, offset)) continue;
    const Entry* e = directive_entry(w.code);
    // A word with no table entry ends the directive search, and the include names are tried next.
    if (e == nullptr) break;
    std::string md = fenced(std::string(e->synopsis)) + "\n" + std::string(e->summary);
    return {{"contents", {{"kind", "markdown"}, {"value", md}}}, {"range", to_json(index.range(w.span.begin, w.span.end))}};
  }
  for (const Include& inc : outline.includes) {
    if (!touches(inc.span, offset)) continue;
    std::string path = resolve_include(root_of(doc->path), inc.name);
    std::string md = "Includes `" + (path.empty() ? inc.name : path) + "`";
    return {{"contents", {{"kind", "markdown"}, {"value", md}}}, {"range", to_json(index.range(inc.span.begin, inc.span.end))}};
  }
  std::optional<std::string> name = name_at(outline, offset);
  if (!name) return written_hover(*doc, offset);
  Span span{offset, offset};
  const NameUse* at = nullptr;
  // Of several matching uses, the last in outline order sets the range.
  for (const NameUse& use : outline.uses) {
    if (use.name == *name && (contains(use.span, offset) || touches(use.name_span, offset))) {
      span = use.span;
      at = &use;
    }
  }
  // A definition's name under the cursor overrides any use and drops the last-run note.
  for (const Definition& d : outline.definitions) {
    if (d.name == *name && touches(d.name_span, offset)) {
      span = d.name_span;
      at = nullptr;
    }
  }
  std::string md = macro_markdown(*doc, *name);
  // The run records its results by the logical line's last_line, so that is the key looked up.
  if (at != nullptr && at->reference) md += gave_markdown(*doc, outline.lines[at->line].last_line, *name);
  return {{"contents", {{"kind", "markdown"}, {"value", md}}}, {"range", to_json(index.range(span.begin, span.end))}};
}

// Looks up what the name's references gave on this line of this document in the last run. It is
// empty when no run happened or nothing was recorded. When a reference ran several times, the
// value shown is the last one, and the count is given.
std::string Server::gave_markdown(Document& doc, uint64_t line, const std::string& name) {
  const RunOutcome& run = doc.last_run;
  auto on_line = run.gave.find(Place{doc.path, line});
  if (!run.ran || on_line == run.gave.end()) return {};
  auto found = on_line->second.find(name);
  if (found == on_line->second.end()) return {};
  const Gave& g = found->second;
  std::string md = "\n\nOn this line in the last run";
  if (g.times > 1) md += " (" + std::to_string(g.times) + " times; the last)";
  md += ":\n\n" + fenced(shorten(g.result, kShownValue));
  // Any other origin adds no note.
  switch (g.origin) {
    case QUENFOLD_ORIGIN_FILE:
      md += "\n\nIts value was given at " + relative_to(root_of(doc.path), g.from.path) + " line " +
            std::to_string(g.from.line) + ".";
      break;
    case QUENFOLD_ORIGIN_OPTION:
      md += "\n\nIts value was given with `-D`.";
      break;
    case QUENFOLD_ORIGIN_VARIABLE:
      md += "\n\nIts value was a variable of the run.";
      break;
    default:
      break;
  }
  return md;
}

// On a text line: what it wrote in the last run.
json Server::written_hover(Document& doc, size_t offset) {
  const RunOutcome& run = doc.last_run;
  if (!run.ran) return nullptr;
  const Outline& outline = doc.read();
  auto line = std::find_if(outline.lines.begin(), outline.lines.end(),
                           [&](const LogicalLine& l) { return l.span.begin <= offset && offset < l.span.end; });
  if (line == outline.lines.end()) return nullptr;
  size_t index = static_cast<size_t>(line - outline.lines.begin());
  // Lines holding a directive word get no output hover.
  if (std::any_of(outline.directives.begin(), outline.directives.end(),
                  [&](const DirectiveWord& w) { return w.line == index; })) {
    return nullptr;
  }
  auto found = run.written.find(Place{doc.path, line->last_line});
  std::string md;
  if (found == run.written.end()) {
    // With no record for the line, the note says whether the run ended with a nonzero status.
    md = run.status == 0 ? "Wrote nothing in the last run." : "Wrote nothing in the last run, which ended at an error.";
  } else {
    const Written& w = found->second;
    md = w.lines == 1 ? "Wrote in the last run:" : "Wrote " + std::to_string(w.lines) + " lines in the last run:";
    md += "\n\n" + fenced(shorten(w.text, kShownValue));
  }
  return {{"contents", {{"kind", "markdown"}, {"value", md}}}, {"range", to_json(doc.lines().range(line->span.begin, line->span.end))}};
}

// An include name leads to the start of the resolved file when that file exists. A macro name
// leads to every definition in the reachable files, in reach order.
json Server::definition(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return nullptr;
  size_t offset = doc->lines().offset(position_of(params.at("position")));
  const Outline& outline = doc->read();
  for (const Include& inc : outline.includes) {
    if (!touches(inc.span, offset)) continue;
    std::string path = resolve_include(root_of(doc->path), inc.name);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return nullptr;
    return json{{"uri", uri_of(path)}, {"range", to_json(Range{})}};
  }
  std::optional<std::string> name = name_at(outline, offset);
  if (!name) return nullptr;
  json locations = json::array();
  for (const FileOutline& file : reachable(*doc)) {
    for (const Definition& d : file.outline->definitions) {
      if (d.name == *name) {
        locations.push_back({{"uri", file.uri}, {"range", to_json(file.index->range(d.name_span.begin, d.name_span.end))}});
      }
    }
  }
  // A name no file defines as written (made by a reference, or in a file an
  // include reached by a name only the run knew): where the run defined it.
  auto ran = doc->last_run.defined.find(*name);
  if (locations.empty() && doc->last_run.ran && ran != doc->last_run.defined.end()) {
    for (const Place& p : ran->second) {
      if (p.path.empty() || p.line == 0) continue;
      // The run's lines count from 1. They become 0-based positions at column 0, and a line of 0
      // is skipped.
      Position at{static_cast<uint32_t>(p.line - 1), 0};
      locations.push_back({{"uri", uri_of(p.path)}, {"range", to_json(Range{at, at})}});
    }
  }
  return locations;
}

// Searches the reachable files plus every other open document, since a document that includes this
// one may use its macros. A reference is reported with its whole span, any other use with its name
// span. Within each file, spans are sorted by offset.
json Server::references(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return nullptr;
  size_t offset = doc->lines().offset(position_of(params.at("position")));
  std::optional<std::string> name = name_at(doc->read(), offset);
  if (!name) return nullptr;
  // Definitions are listed only when the client's context asks for declarations.
  bool declarations = params.contains("context") && params["context"].value("includeDeclaration", false);
  std::vector<FileOutline> files = reachable(*doc);
  // Open documents that include this one see its macros too.
  for (auto& entry : documents_) {
    const std::string& uri = entry.first;
    if (std::none_of(files.begin(), files.end(), [&](const FileOutline& f) { return f.uri == uri; })) {
      files.push_back({entry.second.path, uri, &entry.second.read(), &entry.second.lines()});
    }
  }
  json locations = json::array();
  for (const FileOutline& file : files) {
    std::vector<Span> spans;
    for (const NameUse& use : file.outline->uses) {
      if (use.name == *name) spans.push_back(use.reference ? use.span : use.name_span);
    }
    if (declarations) {
      for (const Definition& d : file.outline->definitions) {
        if (d.name == *name) spans.push_back(d.name_span);
      }
    }
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.begin < b.begin; });
    for (Span s : spans) {
      locations.push_back({{"uri", file.uri}, {"range", to_json(file.index->range(s.begin, s.end))}});
    }
  }
  return locations;
}

// Chooses between two modes from the line's text before the cursor. If an optional '!' is followed
// by '@' and only letters, every directive word is offered, replacing what was typed. Inside an
// open "$(" where a name is being typed, the offers are parameters, -D names, defined names,
// predefined names and special forms, filtered by a subsequence match.
json Server::completion(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return nullptr;
  const LineIndex& index = doc->lines();
  Position pos = position_of(params.at("position"));
  size_t offset = index.offset(pos);
  size_t line_start = index.line_start(index.line_of(offset));
  std::string_view before(doc->text.data() + line_start, offset - line_start);
  json items = json::array();

  // A directive word being written: '@' (after a '!') at the start of the line.
  size_t first = 0;
  while (first < before.size() && is_space(static_cast<unsigned char>(before[first]))) ++first;
  // For "  !@DE", first is 2 and at is 3, and the edit replaces "@DE".
  size_t at = first < before.size() && before[first] == '!' ? first + 1 : first;
  if (at < before.size() && before[at] == '@') {
    bool word = true;
    for (size_t i = at + 1; i < before.size(); ++i) {
      char c = before[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) word = false;
    }
    if (word) {
      Range range = index.range(line_start + at, offset);
      for (const Entry& e : directive_entries()) {
        items.push_back({{"label", e.name},
                         {"kind", 14},
                         {"detail", e.synopsis},
                         {"documentation", {{"kind", "markdown"}, {"value", std::string(e.summary)}}},
                         {"textEdit", {{"range", to_json(range)}, {"newText", e.name}}}});
      }
      return {{"isIncomplete", false}, {"items", items}};
    }
  }

  // A name after "$(": the innermost reference still open before the cursor.
  size_t open = open_reference(before);
  if (open == std::string_view::npos) return {{"isIncomplete", false}, {"items", items}};
  std::string_view typed = before.substr(open + 2);
  // Once ':', '$', '(' or ')' follows the "$(", the cursor is past the name, so nothing is
  // offered.
  if (typed.find_first_of(":$()") != std::string_view::npos) return {{"isIncomplete", false}, {"items", items}};
  Range range = index.range(line_start + open + 2, offset);
  json range_json = to_json(range);
  // Names that hold the letters typed, in order, without regard to case; at
  // most kCompletionItems of them, the list then marked incomplete so that
  // the client asks again as more is typed.
  bool incomplete = false;
  // Subsequence match without regard to case: "dfn" matches DEFINE_NAME through d, f and then the
  // N of DEFINE. The cap is checked only after a match, so the incomplete flag means that more
  // matches exist.
  auto wanted = [&](std::string_view label) {
    size_t at_typed = 0;
    for (size_t i = 0; i < label.size() && at_typed < typed.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(label[i])) == std::tolower(static_cast<unsigned char>(typed[at_typed]))) ++at_typed;
    }
    if (at_typed < typed.size()) return false;
    if (items.size() >= kCompletionItems) {
      incomplete = true;
      return false;
    }
    return true;
  };
  auto item = [&](const std::string& label, int kind, const std::string& detail, const std::string& documentation,
                  const std::string& text) {
    json i = {{"label", label}, {"kind", kind}, {"textEdit", {{"range", range_json}, {"newText", text}}}};
    if (!detail.empty()) i["detail"] = detail;
    if (!documentation.empty()) i["documentation"] = {{"kind", "markdown"}, {"value", documentation}};
    items.push_back(std::move(i));
  };

  // Parameters, inside a macro's value.
  std::string_view rest = before.substr(at);
  SplitWord cut = split_word(rest);
  int code = at < before.size() && before[at] == '@' ? directive_code(cut.word) : kUnknown;
  // Applies to directive codes from kGetenv to kExtend, and only when the "$(" lies in the value
  // after the macro name. Parameter numbers from 0 to one past the highest used are offered: with
  // $(0) and $(2) in the value, 0 to 3.
  if (code >= kGetenv && code <= kExtend && cut.has_rest) {
    SplitWord named = split_word(cut.rest);
    size_t value_from = named.has_rest ? static_cast<size_t>(named.rest.data() - before.data()) : before.size();
    if (named.has_rest && open >= value_from) {
      std::vector<Parameter> used = parameters_of(named.rest);
      unsigned next = 0;
      for (const Parameter& p : used) next = std::max(next, p.index + 1);
      for (unsigned i = 0; i <= next; ++i) {
        if (wanted(std::to_string(i))) item(std::to_string(i), 6, "parameter " + std::to_string(i), "The argument " + std::to_string(i) + " of a call, from 0.",
             std::to_string(i));
      }
    }
  }

  // names removes duplicates across sources in priority order: -D first, then definitions in reach
  // order, then predefined names. Special forms are not checked against it.
  std::set<std::string> names;
  for (const std::string& define : settings_.defines) {
    std::string name = define.substr(0, define.find('='));
    if (!names.insert(name).second || !wanted(name)) continue;
    std::string value = define.find('=') == std::string::npos ? std::string() : define.substr(define.find('=') + 1);
    item(name, 6, shorten(value, 80), "given with `-D`", name);
  }
  std::string root = root_of(doc->path);
  for (const FileOutline& file : reachable(*doc)) {
    for (const Definition& d : file.outline->definitions) {
      if (!names.insert(d.name).second || !wanted(d.name)) continue;
      uint32_t line = file.index->position(d.name_span.begin).line + 1;
      std::string where = relative_to(root, file.path.empty() ? std::string("this document") : file.path);
      item(d.name, 6, shorten(as_written(d.value), 80),
           "`" + std::string(directive_name(d.code)) + "` at " + where + " line " + std::to_string(line), d.name);
    }
  }
  for (const Entry& e : predefined_entries()) {
    if (names.insert(std::string(e.name)).second && wanted(e.name)) item(std::string(e.name), 21, "predefined", std::string(e.summary), std::string(e.name));
  }
  for (const Entry& e : special_form_entries()) {
    if (wanted(e.name)) item(std::string(e.name), 3, std::string(e.synopsis), std::string(e.summary), std::string(e.name));
  }
  return {{"isIncomplete", incomplete}, {"items", items}};
}

// Gives a flat list of definitions when the client lacks hierarchical support. Otherwise each
// definition nests under the innermost block holding its line, and each block under its parent,
// with every level sorted by start.
json Server::symbols(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return nullptr;
  const LineIndex& index = doc->lines();
  const Outline& outline = doc->read();
  auto line_range = [&](size_t line) {
    Span s = outline.lines[line].span;
    return std::pair<size_t, size_t>(s.begin, s.end);
  };
  // Symbols of each block; the last slot holds the top level.
  size_t top = outline.blocks.size();
  // Slot b collects the children of block b; slot top collects symbols outside any block.
  std::vector<json> children(top + 1, json::array());
  // The innermost block that holds a line.
  auto holder = [&](size_t line) {
    size_t best = top;
    for (size_t b = 0; b < outline.blocks.size(); ++b) {
      const Block& block = outline.blocks[b];
      size_t close = block.closed ? block.close : outline.lines.size();
      // A loop's variable is defined on its opening line, and belongs to it.
      bool inside = block.open < line || (block.open == line && block.code == kFor);
      if (inside && line <= close && (best == top || block.open > outline.blocks[best].open)) best = b;
    }
    return best;
  };
  json flat = json::array();
  for (const Definition& d : outline.definitions) {
    auto [begin, end] = line_range(d.line);
    json s = {{"name", d.name},
              {"detail", shorten(as_written(d.value), 80)},
              {"kind", d.code == kFor ? 13 : 14},
              {"range", to_json(index.range(begin, end))},
              {"selectionRange", to_json(index.range(d.name_span.begin, d.name_span.end))}};
    if (!hierarchical_symbols_) {
      flat.push_back({{"name", d.name}, {"kind", d.code == kFor ? 13 : 14},
                      {"location", {{"uri", doc->uri}, {"range", s["range"]}}}});
      continue;
    }
    children[holder(d.line)].push_back(std::move(s));
  }
  if (!hierarchical_symbols_) return flat;
  // Blocks from the innermost out, each into its parent.
  for (size_t b = outline.blocks.size(); b-- > 0;) {
    const Block& block = outline.blocks[b];
    size_t begin = line_range(block.open).first;
    // A block that is not closed runs to the end of the text.
    size_t end = block.closed ? line_range(block.close).second : doc->text.size();
    const DirectiveWord* word = nullptr;
    for (const DirectiveWord& w : outline.directives) {
      if (w.line == block.open) word = &w;
    }
    Span selection = word != nullptr ? word->span : Span{begin, begin};
    json s = {{"name", block.title},
              {"kind", block.code == kFor ? 12 : 3},
              {"range", to_json(index.range(begin, end))},
              {"selectionRange", to_json(index.range(selection.begin, selection.end))},
              {"children", std::move(children[b])}};
    size_t parent = block.parent < 0 ? top : static_cast<size_t>(block.parent);
    children[parent].push_back(std::move(s));
  }
  // Order each level by where its symbols begin.
  std::function<void(json&)> order = [&](json& list) {
    std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
      const json& x = a["range"]["start"];
      const json& y = b["range"]["start"];
      return std::make_pair(x["line"].get<uint32_t>(), x["character"].get<uint32_t>()) <
             std::make_pair(y["line"].get<uint32_t>(), y["character"].get<uint32_t>());
    });
    for (json& s : list) {
      if (s.contains("children")) order(s["children"]);
    }
  };
  order(children[top]);
  return children[top];
}

json Server::folding(const json& params) {
  Document* doc = document(params);
  if (doc == nullptr) return nullptr;
  const LineIndex& index = doc->lines();
  const Outline& outline = doc->read();
  json ranges = json::array();
  for (const Block& block : outline.blocks) {
    if (!block.closed) continue;
    size_t start = index.line_of(outline.lines[block.open].span.end - 1);
    size_t end = index.line_of(outline.lines[block.close].span.begin);
    if (end <= start + 1) continue;  // nothing between the lines
    ranges.push_back({{"startLine", start}, {"endLine", end - 1}, {"kind", "region"}});
  }
  return ranges;
}

// ---- The loop over descriptors -------------------------------------------

namespace {

// Writes until done, retrying on EINTR and waiting in poll while the descriptor would block. It
// returns false on any other error and on a zero-byte write.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Goes straight to descriptor 2 in one write call; a failure is ignored.
void log_line(const std::string& text) {
  std::string line = "quenfold-lsp: " + text + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
}

}  // namespace

// Loops until exit or the end of input. Each turn runs tick, polls the input and the wake pipe
// with tick's timeout, then reads one chunk and handles every whole message in it. SIGPIPE is
// ignored, so a closed output shows up as a failed write, which sets broken and ends the loop with
// status 1.
int serve(int in_fd, int out_fd) {
  signal(SIGPIPE, SIG_IGN);
  bool broken = false;
  // Once a send fails, later sends are skipped by the short-circuit ||.
  Server server([&](const std::string& body) { broken = broken || !write_all(out_fd, frame(body)); }, true);
  Framing framing;
  std::string body;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (server.exited()) return server.exit_status();
    if (broken) {
      log_line("the client's end of the output is closed");
      return 1;
    }
    int timeout = server.tick();
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {server.wake_fd(), POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    // Only the wake pipe fired, or the timeout passed; the next tick takes the results.
    if (fds[0].revents == 0) continue;
    ssize_t got = read(in_fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      log_line(std::string("read: ") + std::strerror(errno));
      return 1;
    }
    if (got == 0) return server.exit_status();  // the client went away
    framing.feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
    for (;;) {
      Framing::Status status = framing.next(body);
      if (status == Framing::Status::kNone) break;
      if (status == Framing::Status::kBadHeader) {
        log_line("a message without a valid Content-Length header was dropped");
      } else if (status == Framing::Status::kTooLarge) {
        log_line("a message larger than 256 MiB was dropped");
      } else {
        server.handle(body);
        if (server.exited()) return server.exit_status();
      }
    }
  }
}

}  // namespace quenfold::lsp
