/*
 * Builds the module's defaults: StartPath comes from the running executable's folder, and the
 * three message templates come from one exception page. pageFromTemplate turns a template into
 * HTML by joining its lines and putting the escaped url and message in place of their markers.
 */
#include "web/ServerModule.h"

#include <filesystem>
#include <unistd.h>

#include "web/Html.h"

namespace web {

namespace {

// Reads the /proc/self/exe link; when that fails, the current working folder is used instead.
// Either way the result ends with "/".
std::string executableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path().string() + "/";
  return exe.parent_path().string() + "/";
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, so a replacement that contains `from` is not
  // replaced again and cannot loop forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

TWebServerModule::TWebServerModule() : StartPath(executableFolder()) {
  const std::vector<std::string> exception = {
      "<html>",
      "<body bgcolor=\"#dfe8f6\">",
      "<p style=\"text-align:center;color:#A05050\">An Exception has occured in application:</p>",
      "<p style=\"text-align:center;color:#0000A0\">[###message###]</p>",
      "<p style=\"text-align:center;color:#A05050\"><a href=\"[###url###]\">Restart application</a></p>",
      "</body>",
      "</html>",
  };
  ServerMessages.exceptionTemplate = exception;
  std::vector<std::string> withoutHeading = exception;
  // Drops the third line, the "An Exception has occured" heading, so the invalid-session and
  // terminate pages show only the message and the restart link.
  withoutHeading.erase(withoutHeading.begin() + 2);
  ServerMessages.invalidSessionTemplate = withoutHeading;
  ServerMessages.terminateTemplate = withoutHeading;
}

TWebServerModule::~TWebServerModule() = default;

std::string TWebServerModule::pageFromTemplate(const std::vector<std::string>& lines,
                                               const std::string& message,
                                               const std::string& url) const {
  std::string page;
  // Every line ends with CRLF, the last one included.
  for (const std::string& line : lines) page += line + "\r\n";
  // The url first, so that a message quoting "[###url###]" stays as written.
  replaceAll(page, "[###url###]", htmlEscape(url));
  replaceAll(page, "[###message###]", htmlEscape(message));
  return page;
}

}  // namespace web
