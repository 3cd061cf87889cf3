/*
 * Checks how the place a log entry came from is made readable: one function cuts a compiler's
 * signature down to the bare function name, the other shortens a source path. Both tests run a
 * table of inputs against expected text and print the input when a case fails.
 */
#include "logs/call_site.hpp"

#include <gtest/gtest.h>

namespace zeve::logs {
namespace {

// The name is not simply the text before the first parenthesis: return types such as
// std::function<void()>, "operator()", "{anonymous}" and a trailing "[with T = int]" all get in
// the way. A lambda is reported as "<lambda>", not as its enclosing function, and the namespace
// "operators" must not be taken for an operator.
TEST(CallSite, SimpleFunctionNameFromGccSignatures) {
  struct Case {
    const char* signature;
    const char* want;
  } cases[] = {
      {"int main(int, char**)", "main"},
      {"void zeve::core::Manager::Start()", "Start"},
      {"zeve::core::Manager::Manager()", "Manager"},
      {"zeve::core::Manager::~Manager()", "~Manager"},
      {"zeve::core::Manager::Start()::<lambda(int)>", "<lambda>"},
      {"zeve::core::{anonymous}::helper(const std::string&)::<lambda()>", "<lambda>"},
      {"std::function<void()> zeve::core::{anonymous}::helper(const std::string&)", "helper"},
      {"std::string zeve::core::Manager::get(T) const [with T = int; std::string = "
       "std::__cxx11::basic_string<char>]",
       "get"},
      {"T zeve::core::tf(T) [with T = int]", "tf"},
      {"virtual void zeve::logs::{anonymous}::Logger_Writes_Test::TestBody()", "TestBody"},
      {"const char* zeve::util::name() noexcept", "name"},
      {"void zeve::db::Database::apply(std::map<std::basic_string<char>, int>&) &&", "apply"},
      {"bool zeve::core::Manager::operator<(const zeve::core::Manager&) const", "operator<"},
      {"void zeve::core::Manager::operator()()", "operator()"},
      {"zeve::core::Manager::operator bool() const", "operator bool"},
      {"void zeve::operators::run()", "run"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SimpleFunctionName(c.signature), c.want) << c.signature;
}

// The path is cut after the first directory named exactly "sdk", so "/a/sdk/b/sdk/c.cpp" keeps
// "b/sdk/c.cpp". "mysdk" does not count and leaves only the file name. Backslashes come out as
// slashes.
TEST(CallSite, FileRelativeToSdkRootElseBaseName) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/home/ci/sdk/src/core/manager.cpp", "src/core/manager.cpp"},
      {"C:\\build\\sdk\\src\\main.cpp", "src/main.cpp"},
      {"/a/sdk/b/sdk/c.cpp", "b/sdk/c.cpp"},
      {"/work/zeve/src/main.cpp", "main.cpp"},
      {"/work/mysdk/main.cpp", "main.cpp"},
      {"main.cpp", "main.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(CallSiteFile(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace zeve::logs
