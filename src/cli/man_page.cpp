/*
 * Assembles the manual page as one roff string: title, name and synopsis, a fixed description, an
 * entry for each registered option, and a fixed tail. The version and the options' texts pass
 * through roff for escaping, while the two constants are already roff and are appended unchanged.
 */
#include "cli/man_page.hpp"

namespace zeve::cli {
namespace {

// Text as roff prints it: backslashes and hyphens escaped, no line starting with a control
// character.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Escaping goes character by character, so the backslashes it adds are not escaped again:
    // "gen-config" becomes "gen\-config".
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // "\&" prints nothing, but it keeps a leading period or apostrophe from being read as the start
  // of a roff request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// Hyphens meant literally must be escaped by hand here. The text must end with a newline, because
// the macro that follows it is recognised only at the start of a line.
constexpr std::string_view kDescription = R"(.SH DESCRIPTION
.B zeve
is the edge node of the Vemko game\-server monitoring service. It runs next to game servers,
accepts their heartbeats, player joins and leaves and log lines over HTTP, keeps them in an
embedded store in its working directory and serves them to the central backend over a
token\-guarded HTTP API. On its first start it registers with the backend using a registration
code from its configuration.
.PP
Without options it loads its configuration, opens its key pair and store, registers if needed and
serves until it receives SIGINT or SIGTERM.
)";

constexpr std::string_view kTail = R"(.SH FILES
.TP
.I config.yaml
The configuration (the option
.B \-config
names another). As a service:
.IR /etc/zeve/config.yaml .
.TP
.I data/instance.json
The node's identity and edge token.
.TP
.I keys/
The node's Ed25519 key pair.
.TP
.I data/zeve.db
The store.
.TP
.I logs/
Daily error logs.
.SH EXIT STATUS
0 after a normal stop, the version, the starter configuration or the help text; 1 when the node
cannot start (or a check finds something wrong); 2 for a command\-line error.
.SH SEE ALSO
.I /usr/share/doc/zeve/README.md
)";

}  // namespace

std::string ManPage(const FlagSet& flags, std::string_view version, std::string_view date) {
  std::string out =
      ".TH ZEVE 1 \"" + std::string(date) + "\" \"zeve " + roff(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nzeve \\- edge node of the Vemko game\\-server monitoring service\n";
  out += ".SH SYNOPSIS\n.B zeve\n.RI [ options ]\n";
  out += kDescription;
  out +=
      ".SH OPTIONS\nAn option may be written with one or two leading hyphens; a value follows "
      "after a blank or an equals sign.\n";
  for (const FlagSet::Option& o : flags.Options()) {
    out += ".TP\n.B \\-" + roff(o.name);
    // The font switches are added outside roff, which would turn their backslashes into printed
    // text.
    if (o.takesValue) out += " \\fIvalue\\fR";
    out += "\n" + roff(o.help);
    if (!o.defaultText.empty()) out += " (default " + roff(o.defaultText) + ")";
    // Ends the entry with a period, so help texts are written without one. For config the line
    // reads: Path to configuration file (default "config.yaml").
    out += ".\n";
  }
  // Written by hand because Parse answers -help without its being registered, so Options does not
  // list it.
  out += ".TP\n.B \\-help\nPrint the options and exit.\n";
  out += kTail;
  return out;
}

}  // namespace zeve::cli
