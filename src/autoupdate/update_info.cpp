/*
 * Decodes in stages: the first JSON value is parsed, its members are read into the struct, and the
 * release date is converted last from its text. A failure at any stage returns the error instead
 * of a half-filled struct.
 */
#include "autoupdate/update_info.hpp"

#include "util/json_reader.hpp"

namespace zeve::autoupdate {

Result<UpdateInfo> decodeUpdateInfo(std::string_view body) {
  auto value = json::ParseFirst(body);
  if (!value) return Fail(value.error());

  UpdateInfo info;
  if (value->is_null()) return info;  // "null" decodes to nothing, like an empty object
  if (!value->is_object()) {
    return Fail(
        "json: cannot unmarshal " + std::string(to_string(value->kind())) + " into update info",
        errc::kInvalid);
  }
  const auto& obj = value->get_object();

  // Held as optional text so that an absent date skips the parsing below and leaves
  // info.releaseDate as it was constructed.
  std::optional<std::string> releaseDate;
  // The list is complete before the loop body first runs, so all seven reads take place, and the
  // first failure in list order is the one returned.
  for (auto status : {json::ReadString(obj, "version", info.version),
                      json::ReadOptionalString(obj, "releaseDate", releaseDate),
                      json::ReadString(obj, "downloadUrl", info.downloadUrl),
                      json::ReadString(obj, "checksum", info.checksum),
                      json::ReadString(obj, "signature", info.signature),
                      json::ReadBool(obj, "mandatory", info.mandatory),
                      json::ReadString(obj, "notes", info.notes)}) {
    if (!status) return Fail(status.error());
  }
  if (releaseDate) {
    auto parsed = ParseRFC3339(*releaseDate);
    if (!parsed) {
      return Fail("parsing time \"" + *releaseDate + "\" as RFC 3339: invalid releaseDate",
                  errc::kInvalid);
    }
    info.releaseDate = *parsed;
  }
  return info;
}

}  // namespace zeve::autoupdate
