// The web page's pieces: the escaping of a text (one line of markup that
// nothing can end early), one quotation's article, and the SHA-256 that
// names the page's own script and style to the browser.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "outil/formats/html.hpp"
#include "support/process.hpp"

namespace {

std::string Ecrit(const auto& ecriture) {
  TSortie sortie = OuvertureSortie(-1);
  sortie.Visible = false;
  ecriture(sortie);
  return std::string(sortie.Tampon.get(), sortie.Rempli);
}

constexpr std::string_view Base64(const std::array<char, 44>& empreinte) {
  return {empreinte.data(), empreinte.size()};
}

// Known answers around the block edges: a length of 55 bytes still takes
// its bit count in the same block, 56 needs a second one.
static_assert(Base64(EmpreinteSha256("")) == "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
static_assert(Base64(EmpreinteSha256("abc")) == "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");

TEST(PageHtml, Sha256OfKnownMessages) {
  const struct {
    std::string message;
    std::string_view base64;
  } cas[] = {
      {std::string(55, 'a'), "n0OQ+NMMLdkuyfCVtl4rmumwqSWlJY4kHJ8ekQ9zQxg="},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
      {std::string(64, 'a'), "/+BU/nrgy23GXDr5th1SCfQ5hR20PQulmXM33xVGaOs="},
      {std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
  };
  for (const auto& [message, base64] : cas)
    EXPECT_EQ(Base64(EmpreinteSha256(message)), base64) << message.size() << " octets";
}

TEST(PageHtml, TextsAreEscapedOnOneLine) {
  const struct {
    std::string texte, html;
  } cas[] = {
      {"simple, « accentué » et ’courbe’", "simple, « accentué » et ’courbe’"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"</noscript><img src=x onerror=\"go()\">",
       "&lt;/noscript&gt;&lt;img src=x onerror=\"go()\"&gt;"},
      {"&amp; & &#39;", "&amp;amp; &amp; &amp;#39;"},
      {"un\ndeux\r\ntrois\tquatre", "un&#10;deux&#13;&#10;trois\tquatre"},
      {"l\u2028s\u2029p", "l\u2028s\u2029p"},
      {std::string("nul\0esc\x1b"
                   "del\x7f",
                   12),
       "nul␀esc␛del␡"},
      {"bad\xff\xc3(end\xe2\x82", "bad��(end��"},
  };
  for (const auto& [texte, html] : cas) {
    EXPECT_EQ(Ecrit([&](TSortie& s) { AjoutTexteHtml(s, texte); }), html) << Escaped(texte);
  }
}

TEST(PageHtml, ArticleHoldsEachFieldThatIsThere) {
  const struct {
    TVueCitation citation;
    std::string html;
  } cas[] = {
      {{7, "Texte", "Camus, Noces", "été ; <b>, , soleil ", 12},
       "<article id=\"c7\"><blockquote>Texte</blockquote><p class=\"o\"><cite>Camus, "
       "Noces</cite><span>, p. 12</span></p><ul class=\"k\"><li>été</li><li>&lt;b&gt;</li>"
       "<li>soleil</li></ul></article>\n"},
      {{8, "", "", "", 3},
       "<article id=\"c8\"><blockquote></blockquote><p class=\"o\"><span>p. 3</span></p>"
       "</article>\n"},
      {{9, "Seul", "", " , ", 0}, "<article id=\"c9\"><blockquote>Seul</blockquote></article>\n"},
  };
  for (const auto& [citation, html] : cas) {
    EXPECT_EQ(Ecrit([&](TSortie& s) { AjoutArticleHtml(s, citation); }), html) << citation.Numero;
  }
}

TEST(PageHtml, PageNeedsNothingOutsideItself) {
  const std::string page = Ecrit([](TSortie& s) {
    DebutHtml(s);
    FinHtml(s, 0);
  });
  for (const std::string_view adresse :
       {"://", "src=", "href=", "url(", "@import", "@font-face", "eval("})
    EXPECT_EQ(page.find(adresse), std::string::npos) << adresse;
  EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("<footer>Aucune citation.</footer>"), std::string::npos);
}

}  // namespace
