// Benchmarks of quenfold-lsp's server, in-process and without a worker
// thread, so that each figure is the work the server does:
//   diagnostics   a one-character change to a 10,000-line document, until its
//                 diagnostics are published (the run, the checker, the
//                 diagnostics; the debounce is set to 0)
//   hover         on a reference, right after a change and again
//   completion    after "$(", right after a change and again
//   memory        the resident memory that 1,000 open scripts add
// Usage: lsp_bench [ROUNDS]  (default 50). Prints one line per figure.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/analysis.h"
#include "lsp/outline.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A script of about `lines` lines as a site's page is written: definitions,
// calls with arguments, blocks, loops, includes, comments and joined lines.
std::string page(int lines, int seed) {
  std::string s = "@INCLUDE ./lib/common.qf\n";
  int n = 1;
  for (int i = 0; n < lines; ++i) {
    s += "@DEFINE item" + std::to_string(i) + " <li class=\"x\">$(0) of $(1:none) by $(author)</li>\n";
    s += "# entry " + std::to_string(i) + " of page " + std::to_string(seed) + "\n";
    s += "$(item" + std::to_string(i) + ":first, second) and $(title) \\\n   go on here\n";
    s += "@IFDEF item" + std::to_string(i) + "\n";
    s += "<p>$(=:" + std::to_string(i) + " * 2) $(?:$(title):yes:no) text with no references at all</p>\n";
    s += "@ENDIF\n";
    s += "@FOR k 1 2\n";
    s += "  <span>$(k)</span> \\$ escaped\n";
    s += "@END\n";
    n += 10;
  }
  return s;
}

struct Bench {
  fs::path root;
  std::unique_ptr<quenfold::lsp::Server> server;
  std::vector<std::string> sent;  // parsed only outside the timed parts
  int id = 0;

  Bench() {
    char tmpl[] = "/tmp/quenfold-lsp-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    root = tmpl;
    fs::create_directories(root / "lib");
    std::ofstream(root / "lib" / "common.qf") << "@DEFINE author Ada\n@DEFINE title Home\n";
    server = std::make_unique<quenfold::lsp::Server>([this](const std::string& b) { sent.push_back(b); }, false);
    request("initialize", {{"rootUri", quenfold::lsp::path_to_uri(root.string())}, {"capabilities", json::object()},
                           {"initializationOptions", {{"debounce", 0}}}});
  }
  ~Bench() { fs::remove_all(root); }

  // The request's text is made before the clock starts.
  std::string request_text(const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}}.dump();
  }
  json request(const std::string& method, const json& params) {
    server->handle(request_text(method, params));
    return json::parse(sent.back());
  }
  void notify(const std::string& method, const json& params) {
    server->handle(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump());
  }
  std::string uri(const std::string& name) { return quenfold::lsp::path_to_uri((root / name).string()); }
  void open(const std::string& name, const std::string& text) {
    std::ofstream(root / name) << text;
    notify("textDocument/didOpen", {{"textDocument", {{"uri", uri(name)}, {"languageId", "quenfold"}, {"version", 1}, {"text", text}}}});
    server->tick();
  }
};

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("%-34s median %7.2f ms  p90 %7.2f ms  mean %7.2f ms  (%zu rounds)\n", what, times[times.size() / 2],
              times[times.size() * 9 / 10], sum / static_cast<double>(times.size()), times.size());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  Bench b;
  std::string text = page(10000, 0);
  b.open("page.qf", text);
  int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  std::printf("document: %d lines, %zu bytes\n", lines, text.size());

  // The parts of one analysis, for the record.
  {
    quenfold::lsp::RunRequest r;
    r.path = (b.root / "page.qf").string();
    r.root = b.root.string();
    r.text = text;
    r.settings.debounce_ms = 0;
    std::vector<double> run, outline, whole;
    for (int i = 0; i < rounds; ++i) {
      Clock::time_point t = Clock::now();
      quenfold::lsp::run_document(r);
      run.push_back(ms_since(t));
      t = Clock::now();
      quenfold::lsp::read_outline(text);
      outline.push_back(ms_since(t));
      t = Clock::now();
      quenfold::lsp::analyze(r);
      whole.push_back(ms_since(t));
    }
    report("  the run alone", run);
    report("  the outline alone", outline);
    report("  one analysis", whole);
  }

  std::vector<double> diagnostics, hover_after, hover_again, completion_after, completion_again;
  int version = 1;
  int last = 3;  // "$(item0:first, second) and $(title) \\"
  for (int i = 0; i < rounds; ++i) {
    // One character typed at the end of the last text line, then a reference being written.
    json change = {{"textDocument", {{"uri", b.uri("page.qf")}, {"version", ++version}}},
                   {"contentChanges", {{{"range", {{"start", {{"line", 2}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 0}}}}},
                                        {"text", i % 2 == 0 ? "x" : "$("}}}}};
    size_t before = b.sent.size();
    Clock::time_point t = Clock::now();
    b.notify("textDocument/didChange", change);
    b.server->tick();
    diagnostics.push_back(ms_since(t));
    if (b.sent.size() == before) std::fprintf(stderr, "no diagnostics published\n");

    json at = {{"textDocument", {{"uri", b.uri("page.qf")}}}, {"position", {{"line", last}, {"character", 4}}}};
    b.notify("textDocument/didChange", {{"textDocument", {{"uri", b.uri("page.qf")}, {"version", ++version}}},
                                        {"contentChanges", {{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}, {"text", ""}}}}});
    std::string message = b.request_text("textDocument/hover", at);
    t = Clock::now();
    b.server->handle(message);
    hover_after.push_back(ms_since(t));
    message = b.request_text("textDocument/hover", at);
    t = Clock::now();
    b.server->handle(message);
    hover_again.push_back(ms_since(t));
    if (json::parse(b.sent.back())["result"].is_null()) std::fprintf(stderr, "no hover\n");

    json where = {{"textDocument", {{"uri", b.uri("page.qf")}}}, {"position", {{"line", 2}, {"character", 2}}}};
    b.notify("textDocument/didChange", {{"textDocument", {{"uri", b.uri("page.qf")}, {"version", ++version}}},
                                        {"contentChanges", {{{"range", {{"start", {{"line", 2}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 0}}}}}, {"text", "$("}}}}});
    message = b.request_text("textDocument/completion", where);
    t = Clock::now();
    b.server->handle(message);
    completion_after.push_back(ms_since(t));
    message = b.request_text("textDocument/completion", where);
    t = Clock::now();
    b.server->handle(message);
    completion_again.push_back(ms_since(t));
    if (json::parse(b.sent.back())["result"]["items"].empty()) std::fprintf(stderr, "no completion\n");
    b.server->tick();
    b.sent.clear();
  }
  report("diagnostics after a change", diagnostics);
  report("hover, right after a change", hover_after);
  report("hover, again", hover_again);
  report("completion, right after a change", completion_after);
  report("completion, again", completion_again);

  // 1,000 scripts of 60 lines each, opened and analysed.
  long before = rss_kib();
  Clock::time_point t = Clock::now();
  for (int i = 0; i < (argc > 2 ? std::atoi(argv[2]) : 1000); ++i) b.open("s" + std::to_string(i) + ".qf", page(60, i));
  double opened = ms_since(t);
  std::printf("1000 scripts of 60 lines opened and analysed in %.0f ms; resident memory +%ld KiB (%ld KiB in all)\n",
              opened, rss_kib() - before, rss_kib());
  return 0;
}
