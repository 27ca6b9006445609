// Story text rendering on texts built to make a CommonMark parser work hard, each as long as
// the story editor allows (200,000 characters): the time each takes and the memory the
// process reaches. Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>

#include "web/Markdown.h"

namespace {

// Appends whole copies of unit while the next one still fits, never cutting a copy, so the result
// can fall short of size: the 4-character "[a](" fills 200,000 exactly with 50,000 copies, while
// the 50-character prose sentence fills 200,000 with 4,000.
std::string filled(const std::string& unit, std::size_t size) {
  std::string out;
  while (out.size() + unit.size() <= size) out += unit;
  return out;
}

// getrusage reports a high-water mark, in kilobytes on Linux, so it never falls; each printed
// figure covers every case run so far, not only the current one.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  const std::size_t size = 200000;
  web::MarkdownRules rules;
  rules.pictureFolder = "/images/";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain prose", filled("The council voted on Thursday to run night trams. ", size)},
      {"formatted prose", filled("Some **bold** and *italic* words, a [link](https://example.org/a) and `code`.\n\n", size)},
      {"200,000 *", std::string(size, '*')},
      {"*a repeated", filled("*a", size)},
      {"_a*b repeated", filled("_a*b", size)},
      {"**a* repeated", filled("**a*", size)},
      {"nested > 200,000 deep", filled(">", size - 2) + " x"},
      {"> - alternating", filled("> - ", size)},
      {"[a]( repeated", filled("[a](", size)},
      {"[ repeated", filled("[", size)},
      {"![[ repeated", filled("![[", size)},
      {"<a repeated", filled("<a ", size)},
      {"nested lists", [&] {
         // Line i is i*2 spaces plus "- a\n", 2i+4 characters, so n lines take n²+3n; lines are
         // added while that stays within 200,000, which stops at 445 lines with the deepest item
         // indented 888 spaces.
         std::string s;
         for (std::size_t i = 0;; ++i) {
           std::string line = std::string(i * 2, ' ') + "- a\n";
           if (s.size() + line.size() > size) break;
           s += line;
         }
         return s;
       }()},
  };
  std::printf("%-24s %9s %9s %10s %12s\n", "input", "chars", "ms", "html bytes", "peak KiB so far");
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    // The timer brackets only the render call; building the case text was done before the loop and
    // printing comes after.
    std::string html = web::markdownHtml(c.text, rules);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-24s %9zu %9.1f %10zu %12ld\n", c.name, c.text.size(), ms, html.size(), peakKiB());
  }
}
