/*
 * Turns a refusal into the reply a client receives. The enumerator's value is the index into a
 * constant table, whose row gives status, code, message form and label. MessageOf puts the detail
 * into the message form, and ReplyOf sends the result as JSON or as plain text. Nothing here
 * changes at run time, so a result depends only on the arguments and the table.
 */
#include "replies/refusal.hpp"

#include <iterator>

#include "replies/reply.hpp"

namespace zeve::replies {
namespace {

using status = net::http::status;
using Label = metrics::LogRefusal;

// In the order of Refusal.
constexpr RefusalForm kForms[] = {
    {status::method_not_allowed, "METHOD_NOT_ALLOWED", "Only {} method is allowed",
     Label::kMethodNotAllowed},
    {status::bad_request, "INVALID_JSON", "Invalid request body: {}", Label::kInvalidJSON},
    {status::bad_request, "INVALID_JSON", "the body must name an absolute \"dir\"",
     Label::kInvalidJSON},
    {status::bad_request, "MISSING_SERVER_ID", "serverId is required", Label::kMissingServerID},
    {status::bad_request, "MISSING_SERVER_ID", "server_id query parameter is required",
     Label::kMissingServerID},
    {status::bad_request, "MISSING_SERVER_ID", "id query parameter is required",
     Label::kMissingServerID},
    {status::unauthorized, "UNAUTHORIZED", "Missing API key", Label::kUnauthorized},
    {status::unauthorized, "UNAUTHORIZED", "Invalid API key", Label::kUnauthorized},
    {status::unauthorized, "UNAUTHORIZED", "X-Zeve-Control does not hold this start's secret",
     Label::kUnauthorized},
    {status::too_many_requests, "RATE_LIMITED", "Too many requests", Label::kRateLimited},
    {status::too_many_requests, "BACKPRESSURE", "Log ingestion overloaded, retry later",
     Label::kBackpressure},
    {status::internal_server_error, "DATABASE_ERROR", "{}", Label::kDatabaseError},
    {status::unauthorized, "MISSING_TOKEN", "X-Zeve-Token header is required", Label::kOther},
    {status::unauthorized, "TOKEN_NOT_CONFIGURED", "Zeve token not configured", Label::kOther},
    {status::unauthorized, "INVALID_TOKEN", "Invalid edge token", Label::kOther},
    {status::payload_too_large, "BODY_TOO_LARGE", "Request body is larger than {} MiB",
     Label::kOther},
    {status::bad_request, "CHECKSUM_MISMATCH", "Checksum mismatch: {}", Label::kOther},
    {status::method_not_allowed, "", "405 Method Not Allowed", Label::kOther},
    {status::misdirected_request, "", "421 Misdirected Request", Label::kOther},
};
// This compares only the counts: two swapped rows still compile and would answer with each other's
// status and message. The expected count is derived from kMisdirected, so an enumerator appended
// after it must also be taken up in kRefusals.
static_assert(std::size(kForms) == kRefusals, "one form per refusal");

constexpr std::string_view kSlot = "{}";

}  // namespace

// There is no range check, so the argument has to be a named enumerator. The reference points into
// the static table and stays valid for the whole run.
const RefusalForm& FormOf(Refusal refusal) { return kForms[static_cast<std::size_t>(refusal)]; }

std::string MessageOf(const Refused& refused) {
  const std::string_view form = FormOf(refused.why).message;
  const std::size_t at = form.find(kSlot);
  // A form without a slot is returned as it stands, and a detail given with it is dropped.
  if (at == std::string_view::npos) return std::string(form);
  std::string out;
  out.reserve(form.size() + refused.detail.size());
  // For kBodyTooLarge with the detail "8" this gives "Request body is larger than 8 MiB". The
  // result is not searched again, so a "{}" inside the detail stays as plain text.
  out.append(form.substr(0, at)).append(refused.detail).append(form.substr(at + kSlot.size()));
  return out;
}

net::Response ReplyOf(const Refused& refused) {
  const RefusalForm& form = FormOf(refused.why);
  // An empty code is the table's mark for plain text, which the last two rows carry.
  if (form.code.empty()) return net::PlainTextResponse(form.status, MessageOf(refused));
  return ErrorResponse(form.status, form.code, MessageOf(refused));
}

Refused StoreFailed(std::string_view what, const Error& error) {
  // The two parts are joined without a separator, so what has to bring its own, such as a trailing
  // ": ".
  return Refused{Refusal::kStoreError, std::string(what) + error.message()};
}

}  // namespace zeve::replies
