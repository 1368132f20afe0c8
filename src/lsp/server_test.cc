// The server through its messages: the protocol's lifecycle and errors, the
// framing of the stream, and diagnostics, hover, definitions, completion and
// the rest on a workspace of files, analysed in the calling thread.
#include "lsp/server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace quenfold::lsp {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Three messages in one stream: a plain frame; one whose header name is lower case, has spaces
// around its value and carries an extra header; and one with a two-byte UTF-8 body, which shows
// the length counts bytes.
TEST(Framing, CutsMessagesHoweverTheBytesArrive) {
  std::string stream = frame("{\"a\":1}") + "content-length:  2 \r\nX-Other: y\r\n\r\n[]" + frame("\xC3\xA9");
  // Byte by byte, and all at once.
  for (size_t step : {size_t{1}, stream.size()}) {
    Framing f;
    std::vector<std::string> bodies;
    // With a step of 1, every header and body is split across calls, so partial input must survive
    // from one feed to the next.
    for (size_t i = 0; i < stream.size(); i += step) {
      f.feed(std::string_view(stream).substr(i, step));
      // next is drained after every feed, since one feed can complete several messages.
      std::string body;
      while (f.next(body) == Framing::Status::kMessage) bodies.push_back(body);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"{\"a\":1}", "[]", "\xC3\xA9"})) << step;
  }
}

// Each case is bad input and the status next reports first: no Content-Length, junk after the
// number, a negative one, one too long to parse, one over the size cap, and 70000 bytes with no
// header end.
TEST(Framing, DropsWhatItCannotRead) {
  struct Case {
    std::string bytes;
    Framing::Status first;
  } cases[] = {
      {"Content-Type: x\r\n\r\n", Framing::Status::kBadHeader},
      {"Content-Length: 12x\r\n\r\n", Framing::Status::kBadHeader},
      {"Content-Length: -1\r\n\r\n", Framing::Status::kBadHeader},
      {"Content-Length: 99999999999999999999\r\n\r\n", Framing::Status::kBadHeader},
      {"Content-Length: 999999999999\r\n\r\n", Framing::Status::kTooLarge},
      {std::string(70000, 'x'), Framing::Status::kBadHeader},
  };
  for (const Case& c : cases) {
    Framing f;
    f.feed(c.bytes);
    std::string body;
    EXPECT_EQ(f.next(body), c.first) << c.bytes.substr(0, 40);
    // A good message after it is still read.
    if (c.first != Framing::Status::kTooLarge) {
      f.feed(frame("{}"));
      EXPECT_EQ(f.next(body), Framing::Status::kMessage);
      EXPECT_EQ(body, "{}");
    }
  }
}

// Each test gets a fresh temporary workspace and a Server whose send callback parses every
// outgoing body into sent, in the order it was sent.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quenfold-lsp-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure, which stops SetUp
    // before the test body runs.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    server = std::make_unique<Server>([this](const std::string& body) { sent.push_back(json::parse(body)); }, false);
  }
  void TearDown() override { fs::remove_all(root); }

  void write(const std::string& name, const std::string& text) {
    // Parent directories are made first so that names such as lib/part.qf work. Binary mode keeps
    // the text byte for byte.
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << text;
  }
  // Built with path_to_uri, so it can be compared with the URIs in the server's messages.
  std::string uri(const std::string& name) const { return path_to_uri((root / name).string()); }

  void send(const json& message) { server->handle(message.dump()); }
  // Each request takes the next id, 1 for the first, and its reply is found by searching sent from
  // the newest message back. With no reply the result is a null json, whose fields then read as
  // null.
  json request(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}});
    for (auto m = sent.rbegin(); m != sent.rend(); ++m) {
      if (m->contains("id") && (*m)["id"] == id) return *m;
    }
    return nullptr;
  }
  void notify(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  // Sends initialize with the workspace as rootUri and the given initializationOptions, then the
  // initialized notification.
  void initialize(const json& options = json::object()) {
    json r = request("initialize", {{"processId", nullptr},
                                    {"rootUri", path_to_uri(root.string())},
                                    {"capabilities", json::object()},
                                    {"initializationOptions", options}});
    ASSERT_TRUE(r.contains("result")) << r;
    notify("initialized", json::object());
  }
  void open(const std::string& name, const std::string& text) {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri(name)}, {"languageId", "quenfold"}, {"version", 1}, {"text", text}}}});
    // tick runs the analysis the notification queued, so diagnostics can be read as soon as open
    // returns. Later tests also call open on an already open name to give it a new text.
    server->tick();
  }
  // The diagnostics last published for a file.
  json diagnostics(const std::string& name) {
    // Searching from the newest message lets a later publication win, including an empty one that
    // clears a file. Null means none was ever sent.
    for (auto m = sent.rbegin(); m != sent.rend(); ++m) {
      if (m->value("method", "") == "textDocument/publishDiagnostics" && (*m)["params"]["uri"] == uri(name)) {
        return (*m)["params"]["diagnostics"];
      }
    }
    return nullptr;
  }
  json at(const std::string& method, const std::string& name, int line, int character) {
    // One set of params serves every positional method, with the context that references takes.
    // Only result is returned, so an error reply reads as null.
    return request(method, {{"textDocument", {{"uri", uri(name)}}},
                            {"position", {{"line", line}, {"character", character}}},
                            {"context", {{"includeDeclaration", true}}}})["result"];
  }
  static json range(int l1, int c1, int l2, int c2) {
    return {{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}};
  }

  fs::path root;
  std::unique_ptr<Server> server;
  // Every message the server sent, oldest first; tests clear it to look at the replies to a single
  // message.
  std::vector<json> sent;
  int id = 0;
};

TEST_F(ServerTest, Lifecycle) {
  // A request before initialize is refused with -32002, the protocol's not-initialized code.
  json early = request("textDocument/hover", json::object());
  EXPECT_EQ(early["error"]["code"], -32002);
  initialize();
  // -32600 is JSON-RPC's invalid-request code: a second initialize gets it, and so does any
  // request after shutdown.
  EXPECT_EQ(request("initialize", json::object())["error"]["code"], -32600);
  EXPECT_EQ(request("shutdown", nullptr)["result"], nullptr);
  EXPECT_EQ(request("textDocument/hover", json::object())["error"]["code"], -32600);
  EXPECT_FALSE(server->exited());
  notify("exit", nullptr);
  EXPECT_TRUE(server->exited());
  EXPECT_EQ(server->exit_status(), 0);

  // exit without shutdown: status 1.
  Server other([](const std::string&) {}, false);
  other.handle(R"({"jsonrpc":"2.0","method":"exit"})");
  EXPECT_TRUE(other.exited());
  EXPECT_EQ(other.exit_status(), 1);
}

// Each bad body gets exactly one error reply. Its id echoes the request's when one can be read,
// and is null when the body is not JSON, not an object, or has an object as its id.
TEST_F(ServerTest, MalformedMessagesGetErrors) {
  initialize();
  struct Case {
    std::string body;
    json id;
    int code;
  } cases[] = {
      {"{not json", nullptr, -32700},
      {"[1, 2]", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":7})", 7, -32600},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"shutdown"})", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":"s","method":"no/such"})", "s", -32601},
      {R"({"jsonrpc":"2.0","id":8,"method":"textDocument/hover","params":{"textDocument":{"uri":5}}})", 8, -32602},
      {R"({"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":"text"})", 9, -32602},
  };
  // -32700 is a parse error, -32601 an unknown method, and -32602 params of the wrong shape: a uri
  // that is a number, or params that are a string.
  for (const Case& c : cases) {
    sent.clear();
    server->handle(c.body);
    ASSERT_EQ(sent.size(), 1u) << c.body;
    EXPECT_EQ(sent[0]["id"], c.id) << c.body;
    EXPECT_EQ(sent[0]["error"]["code"], c.code) << c.body;
  }
  // Unknown notifications, and answers to requests never made, are ignored.
  sent.clear();
  server->handle(R"({"jsonrpc":"2.0","method":"no/such"})");
  server->handle(R"({"jsonrpc":"2.0","id":3,"result":null})");
  server->handle(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///nowhere"},"contentChanges":[]}})");
  EXPECT_TRUE(sent.empty());
}

TEST_F(ServerTest, RunErrorAtItsPlaceInUtf16OnAJoinedLine) {
  initialize();
  // The reference is on the second physical line of a joined line, after
  // characters of two, three and four bytes (one, one and two UTF-16 units).
  write("page.qf", "");
  open("page.qf", "first line\n\xC3\xA9\xE2\x82\xAC \\\n\xF0\x9F\x98\x80 $(nosuch) end\n");
  json d = diagnostics("page.qf");
  ASSERT_EQ(d.size(), 1u) << d;
  EXPECT_EQ(d[0]["message"], "Macro nosuch not defined");
  EXPECT_EQ(d[0]["severity"], 1);
  EXPECT_EQ(d[0]["source"], "quenfold");
  EXPECT_EQ(d[0]["range"], range(2, 3, 2, 12));
}

TEST_F(ServerTest, ErrorInAnIncludeShowsOnBothFiles) {
  initialize({{"debounce", 0}});
  write("page.qf", "@INCLUDE ./lib/part.qf\n");
  write("lib/part.qf", "ok\n@ERROR stop here\n");
  open("page.qf", "text\n@INCLUDE ./lib/part.qf\n");
  json on_page = diagnostics("page.qf");
  ASSERT_EQ(on_page.size(), 1u) << on_page;
  // "@INCLUDE " is 9 characters and "./lib/part.qf" is 13, so the include's name spans 9 to 22.
  EXPECT_EQ(on_page[0]["range"], range(1, 9, 1, 22));
  EXPECT_EQ(on_page[0]["message"], "in the included file lib/part.qf, line 2: stop here");
  EXPECT_EQ(on_page[0]["relatedInformation"][0]["location"]["uri"], uri("lib/part.qf"));
  json on_part = diagnostics("lib/part.qf");
  ASSERT_EQ(on_part.size(), 1u) << on_part;
  EXPECT_EQ(on_part[0]["message"], "stop here");
  // "@ERROR stop here" is 16 characters, so the whole directive line is marked.
  EXPECT_EQ(on_part[0]["range"], range(1, 0, 1, 16));

  // The include as the editor holds it, unsaved, is what runs.
  open("lib/part.qf", "ok, fixed\n");
  server->tick();
  // Both files now get an empty list published, which replaces the earlier errors.
  EXPECT_TRUE(diagnostics("page.qf").empty());
  EXPECT_TRUE(diagnostics("lib/part.qf").empty());
}

TEST_F(ServerTest, CheckerWarningsCarryTheirNames) {
  initialize({{"trusted", false}});
  write("page.qf", "");
  // Untrusted: not run (the undefined macro is not reported), only checked.
  open("page.qf", "color: #fff;\n$(nosuch)\n");
  json d = diagnostics("page.qf");
  ASSERT_EQ(d.size(), 2u) << d;
  // Checker findings carry a code, the source quenfold-check, and severity 2, the protocol's
  // warning.
  EXPECT_EQ(d[0]["code"], "comment-in-text");
  EXPECT_EQ(d[0]["severity"], 2);
  EXPECT_EQ(d[0]["source"], "quenfold-check");
  // "color: " is 7 characters, so the warning starts at the '#'.
  EXPECT_EQ(d[0]["range"]["start"], (json{{"line", 0}, {"character", 7}}));
  EXPECT_EQ(d[1]["code"], "undefined-macro");
  EXPECT_EQ(d[1]["range"], range(1, 0, 1, 9));

  // Trusted: run too. The run's error stands for the checker's warning at
  // the same place.
  notify("workspace/didChangeConfiguration", {{"settings", {{"quenfold", {{"trusted", true}}}}}});
  server->tick();
  d = diagnostics("page.qf");
  ASSERT_EQ(d.size(), 2u) << d;
  EXPECT_EQ(d[0]["message"], "Macro nosuch not defined");
  EXPECT_EQ(d[1]["code"], "comment-in-text");

  // A warning in an included file is shown on that file.
  write("part.qf", "Don't $(greet)\n");
  // part.qf is only on disk and never opened, yet it gets its own publication.
  open("page.qf", "@DEFINE greet hi\n@INCLUDE ./part.qf\n");
  d = diagnostics("part.qf");
  ASSERT_EQ(d.size(), 1u) << d;
  EXPECT_EQ(d[0]["code"], "quote-protects");
}

TEST_F(ServerTest, SettingsAreTheProgramsOptions) {
  write("inc/lib.qf", "@DEFINE from_lib yes\n");
  // The three settings are a list of defines, an include directory named relative to the
  // workspace, and a string of command-line flags. The page uses a macro from each, and its
  // diagnostics stay empty.
  initialize({{"defines", {"who=world"}}, {"includeDirectory", "./inc"}, {"options", "-D other=1"}});
  write("page.qf", "");
  open("page.qf", "@INCLUDE lib.qf\n$(who) $(other) $(from_lib)\n");
  EXPECT_TRUE(diagnostics("page.qf").empty()) << diagnostics("page.qf");
  json hover = at("textDocument/hover", "page.qf", 1, 3);
  EXPECT_NE(hover["contents"]["value"].get<std::string>().find("given with `-D`"), std::string::npos) << hover;
}

TEST_F(ServerTest, RunsStopAtTheirLimitsAndStayConfined) {
  // The text limit is what the growing value must meet, however slowly the
  // run goes (under valgrind, say): the time limit stands well back.
  server->limits.time_ms = 60000;
  initialize();
  write("page.qf", "");
  // Endless recursion, and a value that doubles forty times.
  open("page.qf", "@DEFINE a $(a)\n$(a)\n");
  EXPECT_EQ(diagnostics("page.qf")[0]["message"], "Macro expansion nested too deeply");
  std::string grow = "@DEFINE d0 xxxxxxxx\n";
  // d0 is 8 bytes and each d doubles the one before, so d40 would be 8 × 2^40 bytes, about 8.8e12.
  for (int i = 1; i <= 40; ++i) grow += "@DEFINE d" + std::to_string(i) + " $(d" + std::to_string(i - 1) + ")$(d" + std::to_string(i - 1) + ")\n";
  grow += "$(d40)\n";
  open("page.qf", grow);
  EXPECT_EQ(diagnostics("page.qf")[0]["message"], "Text limit of this run reached");
  // Outside the workspace, and the network, are out of reach.
  open("page.qf", "@INCLUDE /etc/passwd\n");
  // The path lies outside the workspace, and the run reports it as refused with Permission denied.
  EXPECT_EQ(diagnostics("page.qf")[0]["message"], "Can't stat /etc/passwd (Permission denied)");
  // A workspace that is the whole file system confines nothing: no run, only the checker.
  Server whole([this](const std::string& body) { sent.push_back(json::parse(body)); }, false);
  whole.handle(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                    {"params", {{"rootUri", "file:///"}, {"capabilities", json::object()}}}}.dump());
  whole.handle(json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                    {"params", {{"textDocument", {{"uri", "file:///page.qf"}, {"version", 1}, {"text", "@INCLUDE /etc/passwd\n"}}}}}}.dump());
  whole.tick();
  // The last message is this server's publication for its page: an empty list, since only the
  // checker looked at it.
  EXPECT_EQ(sent.back()["params"]["uri"], "file:///page.qf");
  EXPECT_TRUE(sent.back()["params"]["diagnostics"].empty()) << sent.back();
  open("page.qf", "@INCLUDE localhost:9\n");
  // Only the first 35 characters of the message are compared.
  EXPECT_EQ(diagnostics("page.qf")[0]["message"].get<std::string>().substr(0, 35), "Can't open input socket on localhos");
}

TEST_F(ServerTest, ChangesAndADeletedFile) {
  initialize();
  write("page.qf", "");
  open("page.qf", "line one\n$(x)\n");
  EXPECT_EQ(diagnostics("page.qf").size(), 1u);
  // Incremental changes: define x above its use.
  notify("textDocument/didChange",
         {{"textDocument", {{"uri", uri("page.qf")}, {"version", 2}}},
          {"contentChanges", {{{"range", range(0, 0, 0, 4)}, {"text", "@DEFINE x 1\n"}},
                              {{"range", range(1, 0, 1, 0)}, {"text", "-"}}}}});
  server->tick();  // debounced: not yet
  EXPECT_EQ(diagnostics("page.qf").size(), 1u);
  // Setting debounce to 0 lets the next tick run the changed text at once.
  notify("workspace/didChangeConfiguration", {{"settings", {{"debounce", 0}}}});
  server->tick();
  EXPECT_TRUE(diagnostics("page.qf").empty()) << diagnostics("page.qf");
  EXPECT_EQ(at("textDocument/hover", "page.qf", 2, 3)["contents"]["value"].get<std::string>().substr(0, 5), "**x**");

  // The file goes away under the open document: it is run from the editor's text.
  fs::remove(root / "page.qf");
  // A change with no range replaces the whole text.
  notify("textDocument/didChange", {{"textDocument", {{"uri", uri("page.qf")}, {"version", 3}}},
                                    {"contentChanges", {{{"text", "$(y)\n"}}}}});
  server->tick();
  EXPECT_EQ(diagnostics("page.qf")[0]["message"], "Macro y not defined");
  notify("textDocument/didClose", {{"textDocument", {{"uri", uri("page.qf")}}}});
  // Closing publishes an empty list for the file, which clears its errors.
  EXPECT_TRUE(diagnostics("page.qf").empty());
}

TEST_F(ServerTest, HoverDefinitionReferencesCompletion) {
  initialize();
  write("lib.qf", "@DEFINE item <li>$(0)</li>\n");
  write("page.qf", "");
  // Lines: 0 the include, 1 the define of title, 2 @IFDEF, 3 $(item:$(title)), 4 @ENDIF, 5 the
  // unfinished "$(ti" with no newline.
  open("page.qf", "@INCLUDE ./lib.qf\n@DEFINE title Home\n@IFDEF title\n$(item:$(title))\n@ENDIF\n$(ti");
  // Hover on a reference: value, place and parameters.
  std::string item = at("textDocument/hover", "page.qf", 3, 3)["contents"]["value"];
  EXPECT_NE(item.find("<li>$(0)</li>"), std::string::npos) << item;
  EXPECT_NE(item.find("`@DEFINE` at lib.qf line 1"), std::string::npos) << item;
  EXPECT_NE(item.find("Parameters: `$(0)`"), std::string::npos) << item;
  // On the inner reference, the inner macro.
  std::string title = at("textDocument/hover", "page.qf", 3, 10)["contents"]["value"];
  EXPECT_EQ(title.substr(0, 9), "**title**");
  // On a directive word, its summary.
  std::string word = at("textDocument/hover", "page.qf", 2, 2)["contents"]["value"];
  EXPECT_NE(word.find("@IFDEF name [value]"), std::string::npos) << word;

  json def = at("textDocument/definition", "page.qf", 3, 3);
  ASSERT_EQ(def.size(), 1u);
  EXPECT_EQ(def[0]["uri"], uri("lib.qf"));
  // "@DEFINE " is 8 characters and "item" 4, so the name spans 8 to 12 in lib.qf.
  EXPECT_EQ(def[0]["range"], range(0, 8, 0, 12));
  // On the include's file name the answer is a single location, not a list.
  json file = at("textDocument/definition", "page.qf", 0, 12);
  EXPECT_EQ(file["uri"], uri("lib.qf"));

  json refs = at("textDocument/references", "page.qf", 1, 9);
  ASSERT_EQ(refs.size(), 3u) << refs;  // the definition, @IFDEF's name, the reference
  // The @IFDEF entry covers only the name, 7 to 12. The reference covers the whole "$(title)", 7
  // to 15.
  EXPECT_EQ(refs[1]["range"], range(2, 7, 2, 12));
  EXPECT_EQ(refs[2]["range"], range(3, 7, 3, 15));

  auto labels_of = [](const json& items) {
    std::vector<std::string> labels;
    for (const json& i : items) labels.push_back(i["label"]);
    return labels;
  };
  // After "$(ti": the names that hold a t and then an i, in any case.
  json names = at("textDocument/completion", "page.qf", 5, 4)["items"];
  EXPECT_EQ(labels_of(names), (std::vector<std::string>{"title", "__TIME__"}));
  // The edit replaces only the typed "ti", characters 2 to 4, and detail holds title's value.
  EXPECT_EQ(names[0]["textEdit"]["range"], range(5, 2, 5, 4));
  EXPECT_EQ(names[0]["detail"], "Home");
  // After "$(": every name, the predefined ones and the special forms.
  open("page.qf", "@INCLUDE ./lib.qf\n@DEFINE title Home\n$(");
  std::vector<std::string> all = labels_of(at("textDocument/completion", "page.qf", 2, 2)["items"]);
  for (const char* want : {"title", "item", "__LINE__", "=:"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), want), all.end()) << want;
  }
  // Many names: the first hundred, and the list says there are more.
  std::string many;
  for (int i = 0; i < 150; ++i) many += "@DEFINE m" + std::to_string(i) + "\n";
  open("page.qf", many + "$(m");
  json capped = at("textDocument/completion", "page.qf", 150, 3);
  EXPECT_EQ(capped["items"].size(), 100u);
  EXPECT_EQ(capped["isIncomplete"], true);

  open("page.qf", "@de");
  json words = at("textDocument/completion", "page.qf", 0, 3)["items"];
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0]["label"], "@DEFINE");
  // The edit range starts at 0, so the chosen word replaces the typed '@' too.
  EXPECT_EQ(words[0]["textEdit"]["range"], range(0, 0, 0, 3));

  open("page.qf", "@DEFINE m [$(1)] $(");
  // After "$(" at the end of a value (character 19), the parameter numbers come first: 0, 1, 2.
  json params = at("textDocument/completion", "page.qf", 0, 19)["items"];
  EXPECT_EQ(params[0]["label"], "0");
  EXPECT_EQ(params[2]["label"], "2");
}

// Values, places and what lines wrote, as the last run's events told them:
// here through an include whose name only the run knows.
TEST_F(ServerTest, HoverAndDefinitionsFromTheLastRun) {
  initialize();
  write("lib.qf", "@DEFINE who World\n");
  std::string page = "@DEFINE part lib\n@INCLUDE ./$(part).qf\n@FOR i 1 2\nHello $(who) $(i)\n@END\n"
                     "@IFDEF nothing\nskipped\n@ENDIF\n";
  write("page.qf", page);
  open("page.qf", page);
  // "Hello $(" is 8 characters, so character 8 is on who.
  std::string who = at("textDocument/hover", "page.qf", 3, 8)["contents"]["value"];
  EXPECT_NE(who.find("On this line in the last run (2 times; the last):\n\n```\nWorld\n```"), std::string::npos) << who;
  EXPECT_NE(who.find("Its value was given at lib.qf line 1."), std::string::npos) << who;
  json line = at("textDocument/hover", "page.qf", 3, 1);
  EXPECT_NE(line["contents"]["value"].get<std::string>().find("Wrote 2 lines in the last run:\n\n```\nHello World 1\nHello World 2\n```"),
            std::string::npos) << line;
  // The hover's range is the whole 17-character line.
  EXPECT_EQ(line["range"], range(3, 0, 3, 17));
  EXPECT_EQ(at("textDocument/hover", "page.qf", 6, 2)["contents"]["value"], "Wrote nothing in the last run.");
  // Character 9 of "@FOR i 1 2" is the 2.
  EXPECT_TRUE(at("textDocument/hover", "page.qf", 2, 9).is_null());  // a directive's argument
  json def = at("textDocument/definition", "page.qf", 3, 8);
  ASSERT_EQ(def.size(), 1u) << def;
  EXPECT_EQ(def[0]["uri"], uri("lib.qf"));
  // The run's place for who is the start of lib.qf's first line, given as an empty range.
  EXPECT_EQ(def[0]["range"], range(0, 0, 0, 0));
}

TEST_F(ServerTest, SymbolsAndFolding) {
  initialize();
  write("page.qf", "");
  // The second define and the @FOR sit inside the @IFDEF, and i belongs to the @FOR.
  open("page.qf", "@DEFINE a 1\n@IFDEF a\n@DEFINE b 2\n@FOR i 1 2\nx\n@END\n@ENDIF\n");
  json symbols = request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("page.qf")}}}})["result"];
  ASSERT_EQ(symbols.size(), 2u) << symbols;
  EXPECT_EQ(symbols[0]["name"], "a");
  EXPECT_EQ(symbols[1]["name"], "@IFDEF a");
  ASSERT_EQ(symbols[1]["children"].size(), 2u);
  EXPECT_EQ(symbols[1]["children"][0]["name"], "b");
  EXPECT_EQ(symbols[1]["children"][1]["name"], "@FOR i 1 2");
  EXPECT_EQ(symbols[1]["children"][1]["children"][0]["name"], "i");
  json folds = request("textDocument/foldingRange", {{"textDocument", {{"uri", uri("page.qf")}}}})["result"];
  // Each fold ends on the line before its closer: @IFDEF from 1 to 5 (@ENDIF on 6), @FOR from 3 to
  // 4 (@END on 5).
  EXPECT_EQ(folds, json::parse(R"([{"startLine":1,"endLine":5,"kind":"region"},{"startLine":3,"endLine":4,"kind":"region"}])"));
}

}  // namespace
}  // namespace quenfold::lsp
