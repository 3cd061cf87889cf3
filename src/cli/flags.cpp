/*
 * Parses command-line options straight into variables the caller owns. Bool and String record a
 * name, a help text and a pointer to the target; Parse walks the arguments and writes through
 * those pointers, while Options and Usage list the same table. Options must be registered before
 * Parse, and their targets must stay alive until it returns. Parse stops at the first bad
 * argument, but values written before it stay changed.
 */
#include "cli/flags.hpp"

#include <algorithm>
#include <optional>

namespace zeve::cli {
namespace {

// Only these exact spellings count; "yes" or "tRUE" gives nullopt, which Parse reports as an
// error.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

FlagSet::Parsed failure(std::string message) {
  return FlagSet::Parsed{FlagSet::Outcome::kError, std::move(message)};
}

}  // namespace

void FlagSet::Bool(std::string name, bool* target, std::string help) {
  // The default's text is fixed at registration, so parsing does not alter what Usage shows. The
  // one pointer that is set marks the option's kind.
  flags_.push_back(Flag{std::move(name), std::move(help), target, nullptr, *target ? "true" : ""});
}

void FlagSet::String(std::string name, std::string* target, std::string help) {
  std::string def = target->empty() ? "" : "\"" + *target + "\"";
  flags_.push_back(Flag{std::move(name), std::move(help), nullptr, target, std::move(def)});
}

// The pointer leads into flags_, so registering another option may invalidate it. If a name was
// registered twice, the first entry wins.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

FlagSet::Parsed FlagSet::Parse(const std::vector<std::string>& args) {
  // Cleared first, so that after an error or a help request Rest is empty and holds nothing from
  // an earlier parse.
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone or a plain argument ends the options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--" ends the options and is consumed
      ++i;
      break;
    }
    std::string_view body = arg.substr(dashes);
    // Refuses forms such as "---x", whose body is "-x", and "-=x", whose body is "=x".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }
    std::string_view name = body;
    std::optional<std::string_view> value;
    // Splits at the first equals sign: "-q=a=b" gives the name "q" and the value "a=b". "-q="
    // gives an empty value, which differs from no value at all.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }

    Flag* flag = find(name);
    if (flag == nullptr) {
      // Looked at only after find has failed, so a registered "h" or "help" takes precedence.
      if (name == "h" || name == "help") return Parsed{Outcome::kHelp, {}};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    if (flag->boolTarget != nullptr) {
      // A boolean never takes the next argument: in "-check false", check becomes true and "false"
      // ends the options.
      if (!value) {
        *flag->boolTarget = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b) {
        return failure("invalid boolean value \"" + std::string(*value) + "\" for -" +
                       std::string(name) + ": parse error");
      }
      *flag->boolTarget = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failure("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like, so "-q -x" sets q to "-x".
      value = args[++i];
    }
    *flag->stringTarget = std::string(*value);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Parsed{};
}

std::vector<FlagSet::Option> FlagSet::Options() const {
  std::vector<Option> out;
  for (const Flag& f : flags_) {
    out.push_back(Option{f.name, f.help, f.stringTarget != nullptr, f.defaultText});
  }
  std::sort(out.begin(), out.end(),
            [](const Option& a, const Option& b) { return a.name < b.name; });
  return out;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const Option& o : Options()) {
    out += "  -" + o.name;
    if (o.takesValue) out += " string";
    out += "\n        " + o.help;
    if (!o.defaultText.empty()) out += " (default " + o.defaultText + ")";
    out += "\n";
  }
  return out;
}

}  // namespace zeve::cli
