// libFuzzer target: the language server's message input. The bytes are the
// stream a client writes (framed messages, or anything else); each message
// is handled and any analysis it asks for is run at once. Every document
// URI is turned into one of a directory of fixture scripts, so that runs
// stay among them and the fuzzer's time goes into the messages; what is not
// JSON goes to the server as it is. The server must answer every request
// (a result or an error), never crash, and send only valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace {

using json = nlohmann::json;

std::string g_top;

void setup() {
  if (!g_top.empty()) return;
  g_top = fuzz::make_temp_dir("quenfold-fuzz-lsp");
  std::filesystem::create_directories(g_top + "/lib");
  fuzz::write_file(g_top + "/page.qf", "@DEFINE a 1\n@INCLUDE ./lib/part.qf\n$(a) $(b)\n");
  fuzz::write_file(g_top + "/lib/part.qf", "@DEFINE b $(0:x)\n@IFDEF a\n@FOR i 1 2\n$(i)\n@END\n@ENDIF\n");
  fuzz::write_file(g_top + "/bad.qf", "$(nosuch)\n@ENDIF\n");
}

// A URI of the fixtures for any string: its last letters pick the file.
std::string fixture_uri(const std::string& given) {
  static const char* const kNames[] = {"page.qf", "lib/part.qf", "bad.qf", "new.qf", ""};
  size_t pick = given.empty() ? 0 : static_cast<unsigned char>(given.back()) % 5;
  return quenfold::lsp::path_to_uri(g_top + (kNames[pick][0] ? "/" : "") + kNames[pick]);
}

void confine(json& j) {
  if (j.is_object()) {
    for (auto& [key, value] : j.items()) {
      if ((key == "uri" || key == "rootUri" || key == "rootPath") && value.is_string()) {
        value = key == "rootPath" ? g_top : fixture_uri(value.get<std::string>());
      } else {
        confine(value);
      }
    }
  } else if (j.is_array()) {
    for (json& v : j) confine(v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  size_t requests = 0;
  size_t answers = 0;
  quenfold::lsp::Server server(
      [&](const std::string& body) {
        json message = json::parse(body);  // throws, and so fails, on anything but JSON
        if (message.contains("id") && (message.contains("result") || message.contains("error"))) ++answers;
      },
      false);
  server.limits.lines = 2000;
  server.limits.work = 200000;
  server.limits.time_ms = 200;
  server.limits.text = 1 << 16;
  quenfold::lsp::Framing framing;
  framing.feed(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string body;
  for (;;) {
    quenfold::lsp::Framing::Status status = framing.next(body);
    if (status == quenfold::lsp::Framing::Status::kNone) break;
    if (status != quenfold::lsp::Framing::Status::kMessage) continue;
    json message = json::parse(body, nullptr, false);
    if (!message.is_discarded()) {
      confine(message);
      body = message.dump(-1, ' ', false, json::error_handler_t::replace);
      if (message.is_object() && message.contains("id") && message.contains("method")) ++requests;
    } else {
      ++requests;  // answered with a parse error
    }
    server.handle(body);
    server.tick();
    if (server.exited()) break;
  }
  if (answers < requests && !server.exited()) {
    std::fprintf(stderr, "%zu requests, %zu answers\n", requests, answers);
    std::abort();
  }
  return 0;
}
