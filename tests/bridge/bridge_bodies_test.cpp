// Reading the four bridge request bodies: types, case-insensitive names, size limits, trailing
// text.
#include <gtest/gtest.h>

#include <string>

#include "bridge/bodies.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
namespace {

// Whether each reader accepts a body; the message of a refusal.
struct Outcome {
  // True means only that the reader returned a value; the value itself is dropped, so tests that
  // check fields call the readers directly.
  bool ok;
  // Empty on acceptance, so comparing it with an expected message also fails when a body was
  // wrongly accepted.
  std::string error;
};

// The four readers return different result types. Deducing the reader's type lets one helper
// reduce them all to an Outcome that tests can compare.
template <typename Reader>
Outcome read(Reader reader, std::string_view body) {
  auto r = reader(body);
  return r ? Outcome{true, ""} : Outcome{false, r.error().message()};
}

// Acceptance says nothing about completeness: a body of null passes, and so does a null serverId,
// so a caller still has to check for a missing id after a successful read.
TEST(BridgeBodies, TypeRules) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the adapters below capture nothing and so convert
    // to it.
    Result<int> (*reader)(std::string_view);
    const char* body;
    bool ok;
  };
  // Each adapter swaps the parsed struct for a dummy 0 so that all four readers fit the table's
  // one signature, while the error passes through for the failure output.
  auto hb = [](std::string_view b) -> Result<int> {
    auto r = ReadBridgeHeartbeat(b);
    return r ? Result<int>(0) : Fail(r.error());
  };
  auto delta = [](std::string_view b) -> Result<int> {
    auto r = ReadBridgePlayersDelta(b);
    return r ? Result<int>(0) : Fail(r.error());
  };
  auto log = [](std::string_view b) -> Result<int> {
    auto r = ReadBridgeLogEntry(b);
    return r ? Result<int>(0) : Fail(r.error());
  };
  auto cat = [](std::string_view b) -> Result<int> {
    auto r = ReadBridgeLogCategory(b);
    return r ? Result<int>(0) : Fail(r.error());
  };
  // Several rows work as pairs around a boundary. For ts, -62167219200 is accepted and one second
  // earlier refused, and 253402300799 is accepted and one second later refused. The number 1e400,
  // too large for a double, passes inside an unknown member but is refused inside extra, whose
  // values are kept. For the same reason extra may be a number in a category body, where that
  // member is unknown, but not in a log entry.
  const Case cases[] = {
      {"empty body", hb, "", false},
      {"blank body", log, "  \n", false},
      {"broken value", hb, R"({"serverId":"a")", false},
      {"array body", delta, "[]", false},
      {"text body", log, R"("x")", false},
      {"null body", cat, "null", true},
      {"trailing text not read", hb, R"({"serverId":"a"} {broken)", true},
      {"serverId as number", hb, R"({"serverId":5})", false},
      {"serverId null", hb, R"({"serverId":null})", true},
      {"playerCount text", hb, R"({"serverId":"a","playerCount":"3"})", false},
      {"playerCount fraction", hb, R"({"serverId":"a","playerCount":1.5})", false},
      {"playerCount exponent", hb, R"({"serverId":"a","playerCount":1e2})", false},
      {"playerCount past int64", hb, R"({"serverId":"a","playerCount":9223372036854775808})",
       false},
      {"maxPlayers negative", hb, R"({"serverId":"a","maxPlayers":-1})", true},
      {"mapName number", hb, R"({"serverId":"a","mapName":1})", false},
      {"addon bool", hb, R"({"serverId":"a","addon":true})", false},
      {"unknown members ignored", hb, R"({"serverId":"a","other":[1e400,{}]})", true},
      {"joined object", delta, R"({"serverId":"a","joined":{}})", false},
      {"joined element text", delta, R"({"serverId":"a","joined":["x"]})", false},
      {"joined null element", delta, R"({"serverId":"a","joined":[null]})", true},
      {"isVpn text", delta, R"({"serverId":"a","joined":[{"externalId":"x","isVpn":"yes"}]})",
       false},
      {"externalId number", delta, R"({"serverId":"a","joined":[{"externalId":1}]})", false},
      {"left numbers", delta, R"({"serverId":"a","left":[1]})", false},
      {"left text", delta, R"({"serverId":"a","left":"x"})", false},
      {"left null element", delta, R"({"serverId":"a","left":[null,"x"]})", true},
      {"ts text", log, R"({"serverId":"a","ts":"1700000000"})", false},
      {"ts fraction", log, R"({"serverId":"a","ts":1.5})", false},
      {"ts before year 0", log, R"({"serverId":"a","ts":-62167219201})", false},
      {"ts at year 0", log, R"({"serverId":"a","ts":-62167219200})", true},
      {"ts at year 10000", log, R"({"serverId":"a","ts":253402300800})", false},
      {"ts last second of 9999", log, R"({"serverId":"a","ts":253402300799})", true},
      {"extra array", log, R"({"serverId":"a","extra":[]})", false},
      {"extra text", log, R"({"serverId":"a","extra":"x"})", false},
      {"extra with any values", log, R"({"serverId":"a","extra":{"a":[1,"x",null,{"b":true}]}})",
       true},
      {"extra number out of range", log, R"({"serverId":"a","extra":{"a":[1e400]}})", false},
      {"meta number", log, R"({"serverId":"a","meta":3})", false},
      {"module null", log, R"({"serverId":"a","module":null})", true},
      {"module number", log, R"({"serverId":"a","module":3})", false},
      {"category ts text", cat, R"({"serverId":"a","ts":"5"})", false},
      {"category category number", cat, R"({"serverId":"a","category":5})", false},
      {"category meta array", cat, R"({"serverId":"a","meta":[]})", false},
      {"category extra ignored", cat, R"({"serverId":"a","extra":5})", true},
  };
  // The loop uses EXPECT, so one wrong row is reported by name and the remaining rows still run.
  for (const auto& c : cases) {
    auto r = c.reader(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().message());
  }
}

// These texts are compared whole, so rewording a message in a reader breaks this test. A wrongly
// typed member is reported by its field name, a wrongly typed body by what it was being read into.
TEST(BridgeBodies, ErrorTexts) {
  EXPECT_EQ(read(ReadBridgeHeartbeat, "").error, "unexpected end of JSON input");
  EXPECT_EQ(read(ReadBridgeLogEntry, R"({"serverId":"a","ts":"1"})").error,
            "json: cannot unmarshal into field ts of type int64");
  EXPECT_EQ(read(ReadBridgePlayersDelta, "[1]").error,
            "json: cannot unmarshal array into the players delta");
}

TEST(BridgeBodies, SizeLimits) {
  struct Case {
    const char* name;
    std::function<Outcome(std::string_view)> reader;
    // In bytes, and inclusive: a body of exactly this size is still read.
    size_t limit;
  };
  const Case cases[] = {
      {"heartbeat", [](auto b) { return read(ReadBridgeHeartbeat, b); }, 262144},
      {"delta", [](auto b) { return read(ReadBridgePlayersDelta, b); }, 1048576},
      {"log entry", [](auto b) { return read(ReadBridgeLogEntry, b); }, 2097152},
      {"category", [](auto b) { return read(ReadBridgeLogCategory, b); }, 262144},
  };
  for (const auto& c : cases) {
    // A valid body padded with blanks to exactly the limit, then one byte more.
    std::string body = R"({"serverId":"a"})";
    // The JSON is 16 bytes long, so the heartbeat row gets 262128 blanks. Blanks after the value
    // count towards the limit although the reader has no use for them.
    body.resize(c.limit, ' ');
    EXPECT_TRUE(c.reader(body).ok) << c.name;
    // For the heartbeat this makes 262145 bytes. The JSON itself is unchanged, so size is the sole
    // reason left for a refusal.
    body.push_back(' ');
    EXPECT_EQ(c.reader(body).error, "http: request body too large") << c.name;
  }
}

TEST(BridgeBodies, HeartbeatFields) {
  auto in = ReadBridgeHeartbeat(
      R"({"SERVERID":" Srv ","addon":"b","playerCount":0,"maxplayers":null,"mapName":"",)"
      R"("gameVersion":"1.0"})");
  ASSERT_TRUE(in.has_value());
  // The reader keeps blanks and letter case as sent; turning " Srv " into "srv" is a separate
  // step, checked at the end of this test.
  EXPECT_EQ(in->serverId, " Srv ");
  EXPECT_EQ(in->addon, "b");
  EXPECT_EQ(in->playerCount, 0);
  // An explicit null reads as no value, while the 0 sent for playerCount stays a real 0.
  EXPECT_EQ(in->maxPlayers, std::nullopt);
  EXPECT_EQ(in->mapName, "");
  EXPECT_EQ(in->gameVersion, "1.0");
  EXPECT_EQ(text::NormalizeServerId(in->serverId), "srv");
}

TEST(BridgeBodies, DeltaFields) {
  auto in = ReadBridgePlayersDelta(
      R"({"serverId":"s","Joined":[{"externalId":"e1","name":"N","isVpn":false,"country":"",)"
      R"("countryCode":null,"ISP":"i"},{"EXTERNALID":"e2"},null],"left":["x",null]})");
  ASSERT_TRUE(in.has_value());
  // The null element keeps its place as an entry with an empty ExternalId, so code walking the
  // list must expect entries without an id.
  ASSERT_EQ(in->joined.size(), 3u);
  EXPECT_EQ(in->joined[0].ExternalId, "e1");
  EXPECT_EQ(in->joined[0].Name, "N");
  EXPECT_EQ(in->joined[0].IsVpn, false);
  EXPECT_EQ(in->joined[0].Country, "");
  EXPECT_EQ(in->joined[0].CountryCode, std::nullopt);
  EXPECT_EQ(in->joined[0].ISP, "i");
  EXPECT_EQ(in->joined[1].ExternalId, "e2");
  // A member left out reads the same as the null countryCode above: no value.
  EXPECT_EQ(in->joined[1].Name, std::nullopt);
  EXPECT_EQ(in->joined[2].ExternalId, "");
  // A null id likewise becomes an empty string instead of being skipped.
  EXPECT_EQ(in->left, (std::vector<std::string>{"x", ""}));
}

TEST(BridgeBodies, LogEntryFields) {
  auto in = ReadBridgeLogEntry(
      R"({"serverId":"s","Addon":"a","MODULE":"m","Ts":5,"extra":{"K":1},"meta":{"k":2}})");
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->addon, "a");
  EXPECT_EQ(in->module, "m");
  EXPECT_EQ(in->ts, 5);
  // Ignoring letter case stops at the body's own members: keys inside extra and meta stay as
  // written, hence "K" here and "k" below.
  EXPECT_EQ(in->extra.at("K").as_int64(), 1);
  EXPECT_EQ(in->meta.at("k").as_int64(), 2);
}

TEST(BridgeBodies, ExactNameBeatsCaseInsensitiveOne) {
  auto in = ReadBridgeHeartbeat(R"({"SERVERID":"upper","serverId":"exact"})");
  ASSERT_TRUE(in.has_value());
  // SERVERID alone would fill this field, as HeartbeatFields shows; it yields here because the
  // exact spelling is present too.
  EXPECT_EQ(in->serverId, "exact");
}

}  // namespace
}  // namespace zeve::bridge
