// Commands of the CG server client: project actions, text fields, default states, name lists,
// with every failure row and its technical-log line.
#include "ControllerTestSupport.h"

#include <boost/json/parse.hpp>

using namespace std::chrono_literals;

// Each action reaches the server as a GET on the project's unique ID path, so Show_A's three
// commands hit projects/a1/play, pause and stop. The start command still logs its failure with the
// word "start". Once the server's password no longer matches, the same start fails and writes
// exactly one problem line at level 1 with notify set.
TEST_F(ControllerFixture, StartSendsPlayButLogsStartAndEachActionUsesItsWord) {
  connectWithFakes();
  // Clearing here leaves only the three commands in the log, not the requests made while
  // connecting.
  emulator->clearRequestLog();
  auto showA = controller->projectWithName("Show_A");
  EXPECT_TRUE(controller->startProject(showA));
  EXPECT_TRUE(controller->pauseProject(showA));
  EXPECT_TRUE(controller->stopProject(showA));
  std::vector<std::string> paths;
  for (auto& r : emulator->requestLog()) {
    paths.push_back(r.method + " " + r.path);
    // Every command carries the controller's password as a query value, so the server can refuse
    // it when the passwords differ.
    EXPECT_EQ(r.queryValue("password"), "5807");
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"GET projects/a1/play", "GET projects/a1/pause",
                                             "GET projects/a1/stop"}));
  // Successful commands write nothing to the delegate's log; only failures produce lines.
  EXPECT_TRUE(delegate->logLines().empty());

  emulator->setPassword("changed");
  EXPECT_FALSE(controller->startProject(showA));
  ASSERT_EQ(delegate->logLines().size(), 1u);
  const auto line = delegate->logLines()[0];
  EXPECT_EQ(line.text.rfind("CG3Plugin: Failed to start project 'Show_A' Error:'", 0), 0u)
      << line.text;
  EXPECT_TRUE(line.isProblem);
  EXPECT_EQ(line.level, 1);
  EXPECT_TRUE(line.notify);
}

// Each row sets up one fault, runs one command, and expects exactly one problem line whose text
// never holds the password. The rows also record whether a request reached the server, which
// separates failures caught locally from those the server or transport reported.
TEST_F(ControllerFixture, CommandFailuresGiveTheirTextsAndNeverLeakThePassword) {
  auto general = connectWithFakes();
  auto showA = controller->projectWithName("Show_A");
  // Records the server sent without unique IDs: a command for them has no URL of its own.
  const boost::json::array textField = {boost::json::object{
      {"displayName", "Title"}, {"type", "textField"}, {"published", true}, {"text", ""}}};
  // The display name "No ID" shows up in the log lines as "No_ID", the same name the text-field
  // rows use to look the project up.
  auto noID = CGProject::createWithJSONDictionary(
      boost::json::object{{"displayName", "No ID"}, {"status", "Playing"}, {"published", true}});
  noID->setItemsDictionaries(textField);
  controller->addProject(noID);
  auto noItemID = CGProject::createWithJSONDictionary(
      boost::json::object{{"uniqueID", "zz"}, {"displayName", "No Item ID"}, {"published", true}});
  noItemID->setItemsDictionaries(textField);
  controller->addProject(noItemID);
  // When expectedLine ends in '*', only its start is fixed, because the error text comes from the
  // reply or the transport.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> act;
    std::string expectedLine;  // a prefix when it ends with '*'
    bool requestSent;
  };
  const std::string setText = "CG3Plugin: Failed to setValue:New to textField:";
  // The first six rows fail before any request is built (requestSent false); the last four fail
  // after one was sent.
  std::vector<Row> rows = {
      {"no such project", [] {}, [&] { return controller->startProject(nullptr); },
       "CG3Plugin: Failed to start project '(none)' Error:'project not open on the CG Server'",
       false},
      {"no project of that name", [] {},
       [&] { return controller->setValue("New", "Title", "Show_Z"); },
       setText + "Title in project:Show_Z Error:'project not open on the CG Server'", false},
      {"item not published", [] {}, [&] { return controller->setValue("New", "Hidden", "Show_A"); },
       setText + "Hidden in project:Show_A Error:'item not in project'", false},
      {"project without a unique ID", [] {}, [&] { return controller->stopProject(noID); },
       "CG3Plugin: Failed to stop project 'No_ID' Error:'the project has no unique ID'", false},
      {"text field of a project without a unique ID", [] {},
       [&] { return controller->setValue("New", "Title", "No_ID"); },
       setText + "Title in project:No_ID Error:'the project has no unique ID'", false},
      {"text field without a unique ID", [] {},
       [&] { return controller->setValue("New", "Title", "No_Item_ID"); },
       setText + "Title in project:No_Item_ID Error:'the item has no unique ID'", false},
      {"server says no, with a message", [&] { emulator->setPassword("other"); },
       [&] { return controller->stopProject(showA); },
       "CG3Plugin: Failed to stop project 'Show_A' Error:'Invalid password'", true},
      {"reply of the wrong kind",
       [&] { emulator->setReplyMode(didi::emulator::ReplyMode::WrongKind, "projects/a1"); },
       [&] { return controller->pauseProject(showA); },
       "CG3Plugin: Failed to pause project 'Show_A' Error:'No response from CG Server'", true},
      {"not JSON",
       [&] { emulator->setReplyMode(didi::emulator::ReplyMode::MalformedJSON, "projects/a1"); },
       [&] { return controller->startProject(showA); },
       "CG3Plugin: Failed to start project 'Show_A' Error:'*", true},
      {"server gone", [&] { emulator->stop(); },
       [&] { return controller->setValue("New", "Title", "Show_A"); },
       setText + "Title in project:Show_A Error:'*", true},
  };
  // Every row starts from a running server in Normal mode whose password equals the controller's
  // "secret-5807", so only the row's arrange step brings in the fault. The "server gone" row
  // leaves the server stopped, and the next pass restarts it.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    emulator->setReplyMode(didi::emulator::ReplyMode::Normal);
    emulator->setPassword("5807");
    if (!emulator->isRunning()) {
      ASSERT_TRUE(emulator->restart());
    }
    controller->setPassword("secret-5807");
    emulator->setPassword("secret-5807");
    delegate->clear();
    emulator->clearRequestLog();
    row.arrange();
    EXPECT_FALSE(row.act());
    auto lines = delegate->logLines();
    ASSERT_EQ(lines.size(), 1u);
    // For "Error:'*" the stripped prefix must open the line, and the line must be longer than that
    // prefix plus one closing quote, so the error text itself is not empty.
    if (row.expectedLine.back() == '*') {
      auto prefix = row.expectedLine.substr(0, row.expectedLine.size() - 1);
      EXPECT_EQ(lines[0].text.rfind(prefix, 0), 0u) << lines[0].text;
      EXPECT_GT(lines[0].text.size(), prefix.size() + 1) << "the error text is not empty";
    } else {
      EXPECT_EQ(lines[0].text, row.expectedLine);
    }
    // The controller's password must not leak into the log text, even when the server rejects it.
    EXPECT_EQ(lines[0].text.find("secret-5807"), std::string::npos);
    EXPECT_TRUE(lines[0].isProblem && lines[0].notify);
    EXPECT_EQ(lines[0].level, 1);
    // The stopped server of the "server gone" row is skipped here, so requestSent is compared only
    // while the emulator runs.
    if (emulator->isRunning()) {
      EXPECT_EQ(!emulator->requestLog().empty(), row.requestSent);
    }
  }
  // The console capture must be free of the password as well, after all rows have run.
  EXPECT_FALSE(console.containsSubstring("secret-5807"));
}

// Without a connection, every command fails before building a request and logs "not connected to
// the CG Server". A null project is logged by the name "(none)".
TEST_F(ControllerFixture, CommandsWhileDisconnectedSendNothing) {
  makeController(true);
  EXPECT_FALSE(controller->startProject(nullptr));
  EXPECT_FALSE(controller->setValue("x", "Title", "Show_A"));
  auto lines = delegate->logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "CG3Plugin: Failed to start project '(none)' Error:'not connected to the CG Server'");
  EXPECT_EQ(lines[1].text,
            "CG3Plugin: Failed to setValue:x to textField:Title in project:Show_A "
            "Error:'not connected to the CG Server'");
  EXPECT_TRUE(emulator->requestLog().empty());
}

// The error text comes from the parsed reply first. A success reply gives no error, and success
// false gives its "error" string. Any other reply, even one without "success", is written back as
// JSON. With no reply, the transport error's message is used, and with neither the fixed "No
// response from CG Server".
TEST_F(ControllerFixture, ErrorTextRendersARepliesWithoutError) {
  using boost::json::parse;
  auto text = [](const char* reply) {
    return RESTCGController::errorStringFromCGServerResponse(parse(reply), std::nullopt);
  };
  EXPECT_EQ(text(R"({"success":true})"), std::nullopt);
  EXPECT_EQ(text(R"({"success":false,"error":"busy"})"), "busy");
  EXPECT_EQ(text(R"({"result":7})"), R"({"result":7})");
  EXPECT_EQ(text("[]"), "[]");
  didi::Error refused{"HTTPClient", 7, "Could not connect to the server"};
  EXPECT_EQ(RESTCGController::errorStringFromCGServerResponse(std::nullopt, refused),
            "Could not connect to the server");
  EXPECT_EQ(RESTCGController::errorStringFromCGServerResponse(std::nullopt, std::nullopt),
            "No response from CG Server");
}

// The attribute name is split at its one space into project and item, so "Show_A Title" becomes a
// PUT to projects/a1/items/t1 with body {"text":"Breaking"}. Names with two spaces or none are
// refused quietly, with no request and no log line.
TEST_F(ControllerFixture, TextFieldsByAttributeNameSplitAtTheSpace) {
  connectWithFakes();
  emulator->clearRequestLog();
  EXPECT_TRUE(controller->setValueForTextFieldWithName("Breaking", "Show_A Title"));
  auto puts = emulator->requestLog();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].path, "projects/a1/items/t1");
  EXPECT_EQ(boost::json::parse(puts[0].body), boost::json::parse(R"({"text":"Breaking"})"));
  // A published item that is not a text field is addressed all the same (the server judges).
  emulator->clearRequestLog();
  (void)controller->setValue("logo.png", "Logo", "Show_A");
  ASSERT_EQ(emulator->requestLog().size(), 1u);
  EXPECT_EQ(emulator->requestLog()[0].path, "projects/a1/items/g1");
  emulator->clearRequestLog();
  delegate->clear();
  EXPECT_FALSE(controller->setValueForTextFieldWithName("x", "Show A Title"));
  EXPECT_FALSE(controller->setValueForTextFieldWithName("x", "ShowTitle"));
  EXPECT_TRUE(emulator->requestLog().empty());
  EXPECT_TRUE(delegate->logLines().empty());

  // Reading splits the name the same way. An unknown item, an unknown project, or a doubled space
  // gives the empty string rather than a failure.
  EXPECT_EQ(controller->valueForTextFieldAttributeWithName("Show_B Headline"), "News");
  EXPECT_EQ(controller->valueForTextFieldAttributeWithName("Show_B Nothing"), "");
  EXPECT_EQ(controller->valueForTextFieldAttributeWithName("Show_Z Title"), "");
  EXPECT_EQ(controller->valueForTextFieldAttributeWithName("Show_B  Headline"), "");
}

// Text field names are the project name, a space and the item name, listed in project order and
// then item order.
TEST_F(ControllerFixture, NameListsComeFromThePublishedProjectsInOrder) {
  connectWithFakes();
  EXPECT_EQ(controller->availableAndPublishedProjectNames(),
            (std::vector<std::string>{"Show_A", "Show_B"}));
  EXPECT_EQ(controller->availableTextFieldNamesInPublishedProjects(),
            (std::vector<std::string>{"Show_A Title", "Show_A Sub", "Show_B Headline"}));
}

// Show_A defaults to on and gets play, Show_B defaults to off and gets stop, and Show_C gets no
// request despite its default. With no defaults at all, the reset sends nothing.
TEST_F(ControllerFixture, ResetToDefaultsStartsAndStopsOnlyPublishedProjectsWithAState) {
  connectWithFakes();
  delegate->defaults = {{"Show_A", true}, {"Show_B", false}, {"Show_C", true}};
  emulator->clearRequestLog();
  controller->resetValuesToDefaults();
  std::vector<std::string> paths;
  for (auto& r : emulator->requestLog()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"projects/a1/play", "projects/b2/stop"}));
  delegate->defaults.clear();
  emulator->clearRequestLog();
  controller->resetValuesToDefaults();
  EXPECT_TRUE(emulator->requestLog().empty());
}

// A failed unlock leaves no token. The password reaches the server intact even with '&' and quotes
// in it, and only a successful unlock stores a non-empty token.
TEST_F(ControllerFixture, UnlockStoresTheTokenOnlyOnSuccess) {
  makeController(true);
  EXPECT_FALSE(controller->authenticateWithPassword("wrong & \"odd\""));
  EXPECT_FALSE(controller->isAuthenticated());
  auto unlocks = requestsTo("unlock");
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].queryValue("password"), "wrong & \"odd\"");
  EXPECT_TRUE(controller->authenticateWithPassword("5807"));
  EXPECT_TRUE(controller->isAuthenticated());
  EXPECT_FALSE(controller->authenticationToken().empty());
}
