// A quotation's article in the web page, whatever its bytes: one line of
// valid UTF-8 in which no text can open or close an element (no < or >),
// every & begins one of the page's five references, and, for a text of
// UTF-8 without control characters, undoing those references gives the text
// back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/utf8.hpp"
#include "outil/formats/html.hpp"

namespace {

constexpr std::string_view References[][2] = {
    {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#10;", "\n"}, {"&#13;", "\r"}};

[[noreturn]] void Echec(const char* raison, std::string_view html) {
  std::fprintf(stderr, "%s: %.*s\n", raison, static_cast<int>(html.size()), html.data());
  std::abort();
}

std::string Html(const auto& ecriture) {
  TSortie sortie = OuvertureSortie(-1);
  sortie.Visible = false;
  ecriture(sortie);
  return std::string(sortie.Tampon.get(), sortie.Rempli);
}

// The text under the references; aborts on an & that begins none.
std::string SansReferences(std::string_view html) {
  std::string texte;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '&') {
      texte += html[i];
      continue;
    }
    bool connue = false;
    for (const auto& [reference, caractere] : References) {
      if (html.substr(i).starts_with(reference)) {
        texte += caractere;
        i += reference.size() - 1;
        connue = true;
        break;
      }
    }
    if (!connue) Echec("an & that begins no reference", html);
  }
  return texte;
}

void Verification(std::string_view html, bool article) {
  if (ValidUtf8Length(html) != html.size()) Echec("not UTF-8", html);
  for (std::size_t i = 0; i < html.size(); ++i) {
    const auto octet = static_cast<unsigned char>(html[i]);
    const bool fin = article && i + 1 == html.size();
    if ((octet < 0x20 && octet != '\t' && !(fin && octet == '\n')) || octet == 0x7F)
      Echec("a control character", html);
    if (!article && (octet == '<' || octet == '>')) Echec("markup", html);
  }
  if (article && !html.ends_with("</article>\n")) Echec("not one article on one line", html);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view octets(reinterpret_cast<const char*>(data), size);
  const std::string texte = Html([&](TSortie& s) { AjoutTexteHtml(s, octets); });
  Verification(texte, false);
  const std::string rendu = SansReferences(texte);
  bool propre = ValidUtf8Length(octets) == octets.size();
  for (const char c : octets) {
    const auto octet = static_cast<unsigned char>(c);
    propre = propre && ((octet >= 0x20 && octet != 0x7F) || c == '\t' || c == '\n' || c == '\r');
  }
  if (propre && rendu != octets) Echec("the text does not come back", texte);
  // The same bytes as each field of an article, cut in three.
  const std::string_view opus = octets.substr(0, size / 3);
  const std::string_view clefs = octets.substr(size / 3, size / 3);
  const std::string article = Html([&](TSortie& s) {
    AjoutArticleHtml(
        s, {1, octets.substr(2 * (size / 3)), opus, clefs, static_cast<std::uint16_t>(size)});
  });
  Verification(article, true);
  // The only markup is the article's own: no text holds < or >.
  const std::string_view tags[] = {"<article id=\"c1\">",
                                   "<blockquote>",
                                   "</blockquote>",
                                   "<p class=\"o\">",
                                   "<cite>",
                                   "</cite>",
                                   "<span>",
                                   "</span>",
                                   "</p>",
                                   "<ul class=\"k\">",
                                   "<li>",
                                   "</li>",
                                   "</ul>",
                                   "</article>"};
  for (std::size_t i = 0; (i = article.find('<', i)) != std::string::npos; ++i) {
    bool connu = false;
    for (const std::string_view tag : tags) connu = connu || article.substr(i).starts_with(tag);
    if (!connu) Echec("markup that is not the article's", article);
  }
  return 0;
}
