// The refusal table: every refusal's status, wire code, message and metric label, and the reply
// the one adapter writes for it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "replies/refusal.hpp"
#include "replies/reply.hpp"

namespace zeve::replies {
namespace {

using status = net::http::status;
using Label = metrics::LogRefusal;

// Checks each refusal twice against one table of expected values: first the static form and
// composed message, then the HTTP response that Answer builds from them. A row's refusal and
// detail are the input, and its other fields are what must come out. An empty code selects the
// plain text reply in place of the JSON error. The last test covers store failures, whose message
// is put together from a prefix and the store's error.
struct Case {
  Refusal refusal;
  std::string detail;
  net::http::status status;
  std::string code;  // empty: plain text
  std::string message;
  Label label;
};

// Needs a row for every refusal, or the count in the first test fails. The detail is used
// differently from row to row: "256" lands inside "larger than 256 MiB", while for kStoreError it
// is the whole message. Several refusals share a code and label, such as the three with
// MISSING_SERVER_ID, and differ only in their message.
const Case kCases[] = {
    {Refusal::kMethodNotAllowed, "POST", status::method_not_allowed, "METHOD_NOT_ALLOWED",
     "Only POST method is allowed", Label::kMethodNotAllowed},
    {Refusal::kInvalidBody, "unexpected EOF", status::bad_request, "INVALID_JSON",
     "Invalid request body: unexpected EOF", Label::kInvalidJSON},
    {Refusal::kInvalidCheckpointBody, "", status::bad_request, "INVALID_JSON",
     "the body must name an absolute \"dir\"", Label::kInvalidJSON},
    {Refusal::kMissingServerId, "", status::bad_request, "MISSING_SERVER_ID",
     "serverId is required", Label::kMissingServerID},
    {Refusal::kMissingServerIdParam, "", status::bad_request, "MISSING_SERVER_ID",
     "server_id query parameter is required", Label::kMissingServerID},
    {Refusal::kMissingIdParam, "", status::bad_request, "MISSING_SERVER_ID",
     "id query parameter is required", Label::kMissingServerID},
    {Refusal::kMissingApiKey, "", status::unauthorized, "UNAUTHORIZED", "Missing API key",
     Label::kUnauthorized},
    {Refusal::kInvalidApiKey, "", status::unauthorized, "UNAUTHORIZED", "Invalid API key",
     Label::kUnauthorized},
    {Refusal::kWrongControlSecret, "", status::unauthorized, "UNAUTHORIZED",
     "X-Zeve-Control does not hold this start's secret", Label::kUnauthorized},
    {Refusal::kRateLimited, "", status::too_many_requests, "RATE_LIMITED", "Too many requests",
     Label::kRateLimited},
    {Refusal::kBackpressure, "", status::too_many_requests, "BACKPRESSURE",
     "Log ingestion overloaded, retry later", Label::kBackpressure},
    {Refusal::kStoreError, "Failed to query logs: disk gone", status::internal_server_error,
     "DATABASE_ERROR", "Failed to query logs: disk gone", Label::kDatabaseError},
    {Refusal::kMissingToken, "", status::unauthorized, "MISSING_TOKEN",
     "X-Zeve-Token header is required", Label::kOther},
    {Refusal::kTokenNotConfigured, "", status::unauthorized, "TOKEN_NOT_CONFIGURED",
     "Zeve token not configured", Label::kOther},
    {Refusal::kInvalidToken, "", status::unauthorized, "INVALID_TOKEN", "Invalid edge token",
     Label::kOther},
    {Refusal::kBodyTooLarge, "256", status::payload_too_large, "BODY_TOO_LARGE",
     "Request body is larger than 256 MiB", Label::kOther},
    {Refusal::kChecksumMismatch, "expected ab, got cd", status::bad_request, "CHECKSUM_MISMATCH",
     "Checksum mismatch: expected ab, got cd", Label::kOther},
    {Refusal::kWrongMethodPlain, "", status::method_not_allowed, "", "405 Method Not Allowed",
     Label::kOther},
    {Refusal::kMisdirected, "", status::misdirected_request, "", "421 Misdirected Request",
     Label::kOther},
};

TEST(Refusals, EachHasItsStatusCodeMessageAndLabel) {
  std::set<Refusal> seen;
  for (const Case& c : kCases) {
    // Names the row by its message when a check fails, since all rows run in one loop.
    SCOPED_TRACE(c.message);
    seen.insert(c.refusal);
    const RefusalForm& form = FormOf(c.refusal);
    EXPECT_EQ(form.status, c.status);
    EXPECT_EQ(form.code, c.code);
    EXPECT_EQ(form.label, c.label);
    EXPECT_EQ(MessageOf(Refused{c.refusal, c.detail}), c.message);
  }
  // The set counts distinct refusals, so a row entered twice cannot make up for one left out.
  EXPECT_EQ(seen.size(), kRefusals) << "a refusal without its case here";
}

TEST(Refusals, TheAdapterWritesTheWireForm) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    net::Response res = Answer(Refuse(c.refusal, c.detail));
    EXPECT_EQ(res.result(), c.status);
    if (c.code.empty()) {
      EXPECT_EQ(res[net::http::field::content_type], "text/plain; charset=utf-8");
      // Plain text bodies end in a newline that the message lacks: "405 Method Not Allowed" is
      // sent as "405 Method Not Allowed\n".
      EXPECT_EQ(res.body(), c.message + "\n");
    } else {
      EXPECT_EQ(res[net::http::field::content_type], "application/json");
      // The expected body comes from the encoder itself, so this pins which code and message go
      // in, not the JSON layout.
      EXPECT_EQ(res.body(), EncodeStandardErrorResponse({"error", c.code, c.message}));
    }
  }
  // A success goes through untouched.
  net::Response ok = Answer(JSONResponse(status::ok, "{}"));
  EXPECT_EQ(ok.result(), status::ok);
  // The newline after "{}" belongs to the expected success body.
  EXPECT_EQ(ok.body(), "{}\n");
}

TEST(Refusals, StoreFailuresCarryWhatFailedAndTheStoreError) {
  // The prefix brings its own colon and space, and the error's text follows directly. The code
  // kClosed does not show in the message.
  Refused r = StoreFailed("Failed to insert log: ", Error("database is closed", errc::kClosed));
  EXPECT_EQ(r.why, Refusal::kStoreError);
  EXPECT_EQ(MessageOf(r), "Failed to insert log: database is closed");
}

}  // namespace
}  // namespace zeve::replies
