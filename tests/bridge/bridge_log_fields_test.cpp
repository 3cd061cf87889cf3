// How a bridge log entry becomes a stored record: text forms, fallbacks, actor search, times and
// extra data.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <set>

#include "bridge/bodies.hpp"
#include "bridge/log_fields.hpp"

namespace zeve::bridge {
namespace {

// Numbers take the form JavaScript gives them: the shortest digits that read back as the same
// double, written plainly from 1e-6 up to just below 1e21 and with an exponent outside that range.
// So 12345678901234567890 ends in zeros after 17 digits, and negative zero loses its sign.
TEST(BridgeLogFields, EcmaScriptNumberForms) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {1e6, "1000000"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(EcmaNumberText(c.value), c.want) << c.value;
}

// Text for people rather than JSON: strings stay unquoted, null is <nil>, lists are joined by
// spaces and map keys are sorted at each level. Large numbers switch to an exponent much earlier
// than in EcmaNumberText: 12345678901234567890 is 1.2345678901234567e+19 here.
TEST(BridgeLogFields, ValueTextForms) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"("  text  ")", "  text  "},
      {"76561198000000000", "7.6561198e+16"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {"[]", "[]"},
      {R"([1,"x",null,[2.5]])", "[1 x <nil> [2.5]]"},
      {"{}", "map[]"},
      {R"({"b":[1,"x"],"a":{"z":null,"y":false}})", "map[a:map[y:false z:<nil>] b:[1 x]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogValueText(boost::json::parse(c.json)), c.want) << c.json;
  }
}

TEST(BridgeLogFields, NormalizedTextFallsBackOnEmptyAndNil) {
  // A JSON null, nil here, is a different input from the null pointer passed in the first check,
  // which stands for no value at all. Both give the fallback, as do blank text and the literal
  // text "<nil>".
  boost::json::value blank = "  \t ", nil = nullptr, padded = " Chat ", nilText = "<nil>";
  EXPECT_EQ(normalizeLogString(nullptr, "General"), "General");
  EXPECT_EQ(normalizeLogString(&blank, "General"), "General");
  EXPECT_EQ(normalizeLogString(&nil, "General"), "General");
  EXPECT_EQ(normalizeLogString(&nilText, "General"), "General");
  EXPECT_EQ(normalizeLogString(&padded, "General"), "Chat");
}

// The search follows its own key order, not the order in the object: externalId wins although uid
// is written first. Empty, blank, null and "<nil>" values are passed over. Keys must match
// exactly, so "ExternalId" and " userId" with a leading space are not found, and a number is taken
// in its text form, 1000000 as 1e+06.
TEST(BridgeLogFields, ActorIdSearch) {
  struct Case {
    const char* extra;
    const char* want;
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"externalId":"","steamId":"STEAM_0:1:4"})", "STEAM_0:1:4"},
      {R"({"steamId":1000000})", "1e+06"},
      {R"({"externalId":null,"steamID":"  S2  ","uid":"u"})", "S2"},
      {R"({"steam_id":"<nil>","uid":" "," userId":"x","playerId":7})", "7"},
      {R"({"uid":"u1","externalId":"e1"})", "e1"},
      {R"({"ExternalId":"wrong case","userId":"u"})", "u"},
      {R"({"playerId":[1,2]})", "[1 2]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractActorExternalId(boost::json::parse(c.extra).as_object()), c.want) << c.extra;
  }
}

TEST(BridgeLogFields, RandomHexIsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = randomHex(16);
    ASSERT_TRUE(id.has_value());
    // The argument counts bytes and each byte gives two hex digits, so 16 becomes 32 characters.
    ASSERT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    seen.insert(*id);
  }
  // A repeat among 100 values of 128 bits is too unlikely to happen by chance, so a smaller set
  // means the ids are not fresh.
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(randomHex(0).value(), "");
}

// The two objects are written as sorted JSON, extra first, with a line feed between them only when
// both have members. An empty object adds nothing, so two empty ones give "" rather than "{}".
// Upper-case keys sort before lower-case ones, as "B" before "a" shows.
TEST(BridgeLogFields, ExtraDataForms) {
  struct Case {
    const char* extra;
    const char* meta;
    const char* want;
  };
  const Case cases[] = {
      {"{}", "{}", ""},
      {R"({"b":1,"a":"x"})", "{}", R"({"a":"x","b":1})"},
      {"{}", R"({"source":"rcon"})", R"({"source":"rcon"})"},
      {R"({"b":1,"a":"x"})", R"({"source":"rcon"})",
       "{\"a\":\"x\",\"b\":1}\n{\"source\":\"rcon\"}"},
      // Numbers pass through doubles; "<>&" are escaped; nested keys are sorted too.
      {R"({"n":12345678901234567890,"f":1.50,"e":1e21,"t":1e-7,"z":-0.0,"s":"<a&b>"})", "{}",
       R"({"e":1e+21,"f":1.5,"n":12345678901234567000,"s":"\u003ca\u0026b\u003e","t":1e-7,"z":0})"},
      {R"({"o":{"y":[{"d":2,"c":1}],"x":null},"B":true,"a":false})", "{}",
       R"({"B":true,"a":false,"o":{"x":null,"y":[{"c":1,"d":2}]}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeLogExtraData(boost::json::parse(c.extra).as_object(),
                                 boost::json::parse(c.meta).as_object()),
              c.want)
        << c.extra << " / " << c.meta;
  }
}

// Every field of the record for one body, received at a fixed time.
TEST(BridgeLogFields, RecordDerivation) {
  const Time received{1714564800, 123000000, 0};  // 2024-05-01T12:00:00.123Z
  // The defaults are what a bare entry yields, with loggedAt equal to the time of receipt, so a
  // case below names only the fields that differ.
  struct Want {
    std::string category = "General", module = "general", moduleKey = "General_general";
    std::string message, level, source, actor, extraData, addon;
    Time loggedAt{1714564800, 123000000, 0};
  };
  struct Case {
    const char* name;
    const char* body;
    Want want;
  };
  // Applies an edit to a fresh set of defaults and returns it, which lets a case be written as a
  // single expression.
  auto with = [](auto edit) {
    Want w;
    edit(w);
    return w;
  };
  const Case cases[] = {
      {"bare entry", R"({"serverId":"s"})", Want{}},
      {"empty extra and null meta", R"({"serverId":"s","extra":{},"meta":null})", Want{}},
      {"present empty category stops the search",
       R"({"serverId":"s","extra":{"category":"","module":"Chat"},"meta":{"category":"Admin"}})",
       with([](Want& w) {
         // The empty category in extra is present, so "Admin" in meta is not looked at, and the
         // empty text then falls back to General. The key joins the final category and module with
         // an underscore.
         w.module = "Chat";
         w.moduleKey = "General_Chat";
         w.extraData = "{\"category\":\"\",\"module\":\"Chat\"}\n{\"category\":\"Admin\"}";
       })},
      {"null category", R"({"serverId":"s","extra":{"category":null}})",
       with([](Want& w) { w.extraData = R"({"category":null})"; })},
      {"category and module from meta",
       R"({"serverId":"s","meta":{"category":" Admin ","module":"Bans"}})", with([](Want& w) {
         // The fields are trimmed, but extraData keeps the value as it was sent, spaces included.
         w.category = "Admin";
         w.module = "Bans";
         w.moduleKey = "Admin_Bans";
         w.extraData = R"({"category":" Admin ","module":"Bans"})";
       })},
      {"top-level module wins the key",
       R"({"serverId":"s","module":"  mk  ","extra":{"module":"Chat"}})", with([](Want& w) {
         // The top-level module sets only the key, trimmed and without a category in front; the
         // module field still comes from extra.
         w.module = "Chat";
         w.moduleKey = "mk";
         w.extraData = R"({"module":"Chat"})";
       })},
      {"msg before text", R"({"serverId":"s","extra":{"msg":"hello","text":"other"}})",
       with([](Want& w) {
         w.message = "hello";
         w.extraData = R"({"msg":"hello","text":"other"})";
       })},
      {"null message stops the search",
       R"({"serverId":"s","extra":{"message":null,"msg":"hello"}})", with([](Want& w) {
         // Null behaves differently here than for category: it becomes the text <nil> instead of a
         // fallback, and msg is not reached.
         w.message = "<nil>";
         w.extraData = R"({"message":null,"msg":"hello"})";
       })},
      {"message as an object", R"({"serverId":"s","extra":{"text":{"b":[1,null],"a":" x "}}})",
       with([](Want& w) {
         // One value in two forms: the message uses the LogValueText form, where the spaces around
         // x survive, while extraData holds JSON.
         w.message = "map[a: x  b:[1 <nil>]]";
         w.extraData = R"({"text":{"a":" x ","b":[1,null]}})";
       })},
      {"empty level falls to meta",
       R"({"serverId":"s","extra":{"level":" "},"meta":{"level":"warn"}})", with([](Want& w) {
         // A blank level lets the search go on to meta, unlike a blank category, which ends it.
         w.level = "warn";
         w.extraData = "{\"level\":\" \"}\n{\"level\":\"warn\"}";
       })},
      {"flag as level", R"({"serverId":"s","extra":{"flag":"ERROR"},"meta":{"level":"info"}})",
       with([](Want& w) {
         w.level = "ERROR";
         w.extraData = "{\"flag\":\"ERROR\"}\n{\"level\":\"info\"}";
       })},
      {"null level is text", R"({"serverId":"s","extra":{"level":null},"meta":{"level":"info"}})",
       with([](Want& w) {
         // Null becomes the text <nil>, which is not blank, so the level in meta is not used.
         w.level = "<nil>";
         w.extraData = "{\"level\":null}\n{\"level\":\"info\"}";
       })},
      {"source from meta only",
       R"({"serverId":"s","extra":{"source":"x"},"meta":{"source":" rcon "}})", with([](Want& w) {
         w.source = "rcon";
         w.extraData = "{\"source\":\"x\"}\n{\"source\":\" rcon \"}";
       })},
      {"actor as a number", R"({"serverId":"s","extra":{"externalId":"","steamId":1000000}})",
       with([](Want& w) {
         // The same number reads 1e+06 as the actor and 1000000 in extraData, because the two
         // fields use different number forms.
         w.actor = "1e+06";
         w.extraData = R"({"externalId":"","steamId":1000000})";
       })},
      {"extra keys sorted, meta after a line feed",
       R"({"serverId":"s","extra":{"b":1,"a":"t"},"meta":{"source":"rcon"}})", with([](Want& w) {
         w.source = "rcon";
         w.extraData = "{\"a\":\"t\",\"b\":1}\n{\"source\":\"rcon\"}";
       })},
      {"addon trimmed", R"({"serverId":"s","addon":"  bridge 1.2 "})",
       with([](Want& w) { w.addon = "bridge 1.2"; })},
      {"null addon", R"({"serverId":"s","addon":null})", Want{}},
      {"ts 0 is the epoch", R"({"serverId":"s","ts":0})", with([](Want& w) {
         // Zero is a real time and must not be confused with an absent ts, which would give the
         // time of receipt.
         w.loggedAt = Time{0, 0, 0};
       })},
      {"ts in seconds", R"({"serverId":"s","ts":1700000000})", with([](Want& w) {
         w.loggedAt = Time{1700000000, 0, 0};
       })},
      {"ts of the zero time means now", R"({"serverId":"s","ts":-62135596800})", Want{}},
      {"null ts means now", R"({"serverId":"s","ts":null})", Want{}},
      {"keys of extra are matched exactly",
       R"({"serverId":"s","extra":{"Category":"X","MESSAGE":"m"}})",
       with([](Want& w) { w.extraData = R"({"Category":"X","MESSAGE":"m"})"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = ReadBridgeLogEntry(c.body);
    ASSERT_TRUE(in.has_value()) << in.error().message();
    // The body says "s" while the argument says "srv"; the record must carry the argument, which
    // is the id the caller has settled on.
    auto log = BuildServerLog(*in, "srv", received);
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->ServerId, "srv");
    EXPECT_EQ(log->Category, c.want.category);
    EXPECT_EQ(log->Module, c.want.module);
    EXPECT_EQ(log->ModuleKey, c.want.moduleKey);
    EXPECT_EQ(log->Message, c.want.message);
    EXPECT_EQ(log->Level, c.want.level);
    EXPECT_EQ(log->Source, c.want.source);
    EXPECT_EQ(log->ActorExternalId, c.want.actor);
    EXPECT_EQ(log->ExtraData, c.want.extraData);
    EXPECT_EQ(log->Addon, c.want.addon);
    EXPECT_EQ(log->LoggedAt, c.want.loggedAt);
    // Looked at apart from the comparison above, so that the stored time is known to carry no zone
    // offset.
    EXPECT_EQ(log->LoggedAt.offsetSeconds, 0);
    EXPECT_EQ(log->CreatedAt, received);
    // The id is new for each record, so only its length can be checked.
    EXPECT_EQ(log->Id.size(), 32u);
  }
}

}  // namespace
}  // namespace zeve::bridge
