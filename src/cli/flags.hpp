// A small command-line option parser: "-name", "--name", "-name=value", "-name value"; a boolean
// option alone means true; parsing stops at the first argument that is not an option ("--" is
// consumed and stops it too). -h and -help ask for the usage text unless defined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeve::cli {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Registers an option writing into *target; the target's value now is the default.
  void Bool(std::string name, bool* target, std::string help);
  void String(std::string name, std::string* target, std::string help);

  enum class Outcome { kOk, kHelp, kError };
  struct Parsed {
    Outcome outcome = Outcome::kOk;
    std::string error;  // for kError: "flag provided but not defined: -port" and the like
  };
  // args excludes the program name.
  Parsed Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and each option, sorted by name, with its help text and any default
  // that is not false or empty.
  std::string Usage() const;

  // The arguments after the last option.
  const std::vector<std::string>& Rest() const { return rest_; }

  // The options as Usage lists them: sorted by name.
  struct Option {
    std::string name;
    std::string help;
    bool takesValue = false;  // a string option
    std::string defaultText;  // empty when false or empty
  };
  std::vector<Option> Options() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    bool* boolTarget = nullptr;
    std::string* stringTarget = nullptr;
    std::string defaultText;
  };

  Flag* find(std::string_view name);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace zeve::cli
