#include "outil/formats/html.hpp"

#include <string>

#include "console/utf8.hpp"
#include "outil/sortie/vue_citation.hpp"

namespace {

// The page's look: a column that fits a phone's width, the search bar held
// at the top, light or dark as the reader's system is. Each article is laid
// out only when it nears the screen; until then it keeps the height it last
// had (or a guess), so the scroll bar stays right.
constexpr std::string_view Style = R"(
:root{color-scheme:light dark;--fond:#fbfaf6;--texte:#1d1d1d;--terne:#5d5d5d;--trait:#d9d6cc;--clef:#efece3}
@media (prefers-color-scheme:dark){:root{--fond:#181818;--texte:#e9e9e9;--terne:#a9a9a9;--trait:#3a3a3a;--clef:#262626}}
*{box-sizing:border-box}
body{margin:0;background:var(--fond);color:var(--texte);font:1.0625rem/1.5 Georgia,"DejaVu Serif",serif}
#barre{position:sticky;top:0;z-index:1;display:flex;flex-wrap:wrap;gap:.5rem;align-items:center;padding:.6rem .8rem;background:var(--fond);border-bottom:1px solid var(--trait)}
#barre[hidden]{display:none}
#q{flex:1 1 12rem;min-width:0;font:inherit;padding:.45rem .6rem;border:1px solid var(--trait);border-radius:.4rem;background:transparent;color:inherit}
#clef{flex:0 1 auto;max-width:100%;font:inherit;font-size:.9rem;padding:.4rem}
#compte{font:.85rem system-ui,sans-serif;color:var(--terne)}
main{max-width:42rem;margin:0 auto;padding:0 .9rem}
article{content-visibility:auto;contain-intrinsic-size:auto 9rem;padding:1rem 0;border-bottom:1px solid var(--trait)}
blockquote{margin:0;white-space:pre-wrap;overflow-wrap:anywhere}
.o{margin:.45rem 0 0;color:var(--terne);overflow-wrap:anywhere}
.k{list-style:none;margin:.5rem 0 0;padding:0;display:flex;flex-wrap:wrap;gap:.35rem}
.k li{font:.8rem/1.4 system-ui,sans-serif;padding:.1rem .55rem;border-radius:1rem;background:var(--clef);overflow-wrap:anywhere}
.actif .k li{cursor:pointer}
.k li.choisie{background:var(--texte);color:var(--fond)}
.actif>footer{display:none}
body>footer{max-width:42rem;margin:0 auto;padding:1rem .9rem 2rem;font:.85rem system-ui,sans-serif;color:var(--terne)}
)";

// The search. The articles are in a <noscript>: with scripts off the
// browser shows them as they are; with scripts on it reads them as one
// text, which costs almost nothing to parse, and the script puts on screen
// only the matches that come near it, a hundred at a time. Each article is
// one line of that text (its line ends are written &#10;).
//
// The index is folded a slice of lines at a time (a few hundredths of a
// second each, so the page answers meanwhile): the markup turned into
// separators (\u0001 around fields, \u0002 around keywords: no text holds
// either, its control characters being written as pictures), the page
// number left out, then the whole slice folded at once, which is much
// faster than line by line. A search is then one pass of indexOf.
//
// The folding is chercher's: compatibility decomposition, case, combining
// marks (Mn, Me) dropped, œ and æ as oe and ae, the apostrophes one, the
// quotation marks another. toLowerCase is not case folding: the letters
// where the two differ (ß, final sigma, the iota subscript, the Cherokee
// small letters, the old Cyrillic forms) are folded by hand.
constexpr std::string_view Script = R"(
(function () {
  'use strict';
  var d = document, liste = d.getElementById('liste'), source = d.getElementById('tout');
  var brut = source.textContent, fiches = brut.split('\n').slice(1, -1), n = fiches.length;
  // A browser without what the search needs still shows every quotation.
  var repli = function () {
    d.getElementById('barre').hidden = true;
    liste.textContent = '';
    liste.insertAdjacentHTML('beforeend', fiches.join(''));
  };
  try {
    var barre = d.getElementById('barre'), champ = d.getElementById('q');
    var choix = d.getElementById('clef'), compte = d.getElementById('compte');
    var suite = d.getElementById('suite');
    var marques = new RegExp('[\\p{Mn}\\p{Me}]', 'gu');
    var casses = /[\u00df\u03c2\u0345\u13f8-\u13fd\u1c80-\u1c88\uab70-\uabbf]/g;
    var signes = /[\u0153\u00e6\u2019\u2018\u201a\u201b\u02bc\u2032\u00ab\u00bb\u201c\u201d\u201e\u201f\u2033]/g;
    // A line end in a text is a space to the search, whose words hold none.
    var entites = {'&amp;': '&', '&lt;': '<', '&gt;': '>', '&#10;': ' ', '&#13;': ' '};
    var casse = function (c) {
      var u = c.toUpperCase();
      return (c >= '\u13f8' && c <= '\u13fd') || c >= '\uab70' ? u : u.toLowerCase();
    };
    var signe = function (c) {
      return c === '\u0153' ? 'oe' : c === '\u00e6' ? 'ae'
        : '\u2019\u2018\u201a\u201b\u02bc\u2032'.indexOf(c) >= 0 ? "'" : '"';
    };
    var pli = function (s) {
      return s.normalize('NFKD').toLowerCase().replace(casses, casse).replace(marques, '')
        .replace(signes, signe);
    };
    var champs = function (lignes) {
      var texte = lignes.replace(/<span>[^<]*<\/span>/g, '')
        .replace(/<ul class="k"><li>|<\/li><li>|<\/li><\/ul>/g, '\u0002')
        .replace(/<[^>]*>/g, '\u0001');
      // Most slices hold no reference at all: indexOf is quicker to say so.
      return texte.indexOf('&') < 0 ? texte : texte.replace(/&(?:amp|lt|gt|#10|#13);/g,
        function (e) { return entites[e]; });
    };
    var plis = [], noms = new Map(), pret = false, LOT = 100;
    var trouves = null, rendus = 0;
    var rendre = function () {
      var fin = Math.min(rendus + LOT, trouves ? trouves.length : n), html = '';
      var avant = liste.lastElementChild;
      for (var k = rendus; k < fin; k++) html += fiches[trouves ? trouves[k] : k];
      liste.insertAdjacentHTML('beforeend', html);
      rendus = fin;
      // The keyword the list is filtered by, marked where it is shown.
      if (!choix.value) return;
      var a = avant ? avant.nextElementSibling : liste.firstElementChild;
      for (; a; a = a.nextElementSibling) {
        var lis = a.querySelectorAll('.k li');
        for (var j = 0; j < lis.length; j++) {
          if (pli(lis[j].textContent) === choix.value) lis[j].className = 'choisie';
        }
      }
    };
    var remplir = function () {
      while (rendus < (trouves ? trouves.length : n) &&
             suite.getBoundingClientRect().top < 2 * innerHeight) rendre();
    };
    var chiffres = function (k) { return k.toLocaleString('fr'); };
    var nombre = function (k) {
      return k === 0 ? 'aucune citation' : chiffres(k) + (k > 1 ? ' citations' : ' citation');
    };
    var appliquer = function () {
      if (!pret) {
        compte.textContent = 'préparation de la recherche…';
        return;
      }
      var mots = pli(champ.value).split(/\s+/).filter(Boolean), m = mots.length;
      var clef = choix.value ? '\u0002' + choix.value + '\u0002' : '';
      trouves = [];
      for (var i = 0; i < n; i++) {
        var p = plis[i], ok = !clef || p.indexOf(clef) >= 0;
        for (var j = 0; ok && j < m; j++) ok = p.indexOf(mots[j]) >= 0;
        if (ok) trouves.push(i);
      }
      if (!clef && !m) trouves = null;
      liste.textContent = '';
      rendus = 0;
      if (scrollY > barre.offsetTop) scrollTo(0, 0);
      remplir();
      var vus = trouves ? trouves.length : n;
      compte.textContent = vus === n ? nombre(n)
        : (vus === 0 ? 'aucune' : chiffres(vus)) + ' sur ' + chiffres(n);
    };
    var depuisAdresse = function () {
      var p = new URLSearchParams(location.hash.slice(1));
      if (!p.has('q') && !p.has('clef')) return;
      champ.value = p.get('q') || '';
      choix.value = pli(p.get('clef') || '');
      if (choix.selectedIndex < 0) choix.value = '';
      appliquer();
    };
    var indexation = function () {
      try {
        indexationLot();
      } catch (e) {
        repli();
      }
    };
    var indexationLot = function () {
      var debut = performance.now();
      while (plis.length < n && performance.now() - debut < 40) {
        var lot = fiches.slice(plis.length, plis.length + 2000).join('\n');
        var bruts = champs(lot).split('\n'), plies = pli(bruts.join('\n')).split('\n');
        for (var i = 0; i < plies.length; i++) {
          var p = plies[i], a = p.indexOf('\u0002');
          plis.push(p);
          if (a < 0) continue;
          var b = bruts[i], c = p.slice(a + 1, p.lastIndexOf('\u0002')).split('\u0002');
          var e = b.slice(b.indexOf('\u0002') + 1, b.lastIndexOf('\u0002')).split('\u0002');
          for (var k = 0; k < c.length; k++) {
            var vu = noms.get(c[k]);
            if (vu) vu.n++; else noms.set(c[k], {nom: e[k], n: 1});
          }
        }
      }
      if (plis.length < n) return setTimeout(indexation, 0);
      var ordre = new Intl.Collator('fr').compare;
      Array.from(noms.keys()).sort(ordre).forEach(function (p) {
        var vu = noms.get(p);
        choix.add(new Option(vu.nom + ' (' + vu.n + ')', p));
      });
      pret = true;
      appliquer();
      depuisAdresse();
    };
    champ.addEventListener('input', appliquer);
    choix.addEventListener('change', appliquer);
    liste.addEventListener('click', function (ev) {
      var li = ev.target.closest('.k li');
      if (!li || !pret) return;
      var p = pli(li.textContent);
      choix.value = choix.value === p ? '' : p;
      appliquer();
    });
    addEventListener('scroll', remplir, {passive: true});
    addEventListener('resize', remplir);
    addEventListener('hashchange', depuisAdresse);
    barre.hidden = false;
    d.body.classList.add('actif');
    compte.textContent = nombre(n);
    remplir();
    indexation();
  } catch (e) {
    repli();
  }
})();
)";

constexpr std::array<char, 44> EmpreinteStyle = EmpreinteSha256(Style);
constexpr std::array<char, 44> EmpreinteScript = EmpreinteSha256(Script);

std::string_view Vue(const std::array<char, 44>& empreinte) {
  return {empreinte.data(), empreinte.size()};
}

// The bytes of ASCII that cannot stand as they are in an element's content:
// the markup's, the line ends (each article is one line of the page, which
// its script reads line by line) and the other control characters (TAB is
// kept).
constexpr std::array<bool, 128> Speciaux = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = c != '\t';
  for (char c : {'&', '<', '>', '\x7f'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// A text known to be UTF-8.
void AjoutEchappe(TSortie& sortie, std::string_view texte) {
  std::size_t debut = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const auto octet = static_cast<unsigned char>(texte[i]);
    if (octet >= 0x80 || !Speciaux[octet]) continue;
    AjoutOctets(sortie, texte.substr(debut, i - debut));
    debut = i + 1;
    switch (octet) {
      case '&':
        AjoutOctets(sortie, "&amp;");
        break;
      case '<':
        AjoutOctets(sortie, "&lt;");
        break;
      case '>':
        AjoutOctets(sortie, "&gt;");
        break;
      case '\n':
        AjoutOctets(sortie, "&#10;");
        break;
      case '\r':
        AjoutOctets(sortie, "&#13;");
        break;
      default: {
        // The control pictures: U+2400 + the byte, U+2421 for DEL.
        const unsigned image = octet == 0x7f ? 0x21 : octet;
        const char picture[3] = {'\xE2', static_cast<char>(0x90 + (image >> 6)),
                                 static_cast<char>(0x80 | (image & 0x3F))};
        AjoutOctets(sortie, std::string_view(picture, 3));
      }
    }
  }
  AjoutOctets(sortie, texte.substr(debut));
}

}  // namespace

void AjoutTexteHtml(TSortie& Sortie, std::string_view Texte) {
  for (;;) {
    const std::size_t valide = ValidUtf8Length(Texte);
    AjoutEchappe(Sortie, Texte.substr(0, valide));
    if (valide == Texte.size()) return;
    AjoutOctets(Sortie, "�");
    Texte.remove_prefix(valide + 1);
  }
}

void DebutHtml(TSortie& Sortie) {
  AjoutOctets(Sortie,
              "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
              // Nothing from outside, and only the page's own style and script.
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
              "style-src 'sha256-");
  AjoutOctets(Sortie, Vue(EmpreinteStyle));
  AjoutOctets(Sortie, "'; script-src 'sha256-");
  AjoutOctets(Sortie, Vue(EmpreinteScript));
  AjoutOctets(Sortie,
              "'; base-uri 'none'; form-action 'none'\">\n"
              "<meta name=\"generator\" content=\"citations-outil\">\n"
              "<title>Citations</title>\n<style>");
  AjoutOctets(Sortie, Style);
  // The bar is for the script: hidden until it runs.
  AjoutOctets(
      Sortie,
      "</style>\n</head>\n<body>\n<header id=\"barre\" hidden>\n"
      "<input id=\"q\" type=\"search\" placeholder=\"Chercher…\" aria-label=\"Chercher\" "
      "autocomplete=\"off\">\n"
      "<select id=\"clef\" aria-label=\"Clef\"><option value=\"\">Toutes les clefs</option>"
      "</select>\n<output id=\"compte\"></output>\n</header>\n<main>\n<div id=\"liste\"></div>\n"
      "<noscript id=\"tout\">\n");
}

void AjoutArticleHtml(TSortie& Sortie, const TVueCitation& Citation) {
  AjoutOctets(Sortie, "<article id=\"c");
  AjoutNombre(Sortie, static_cast<std::uint64_t>(Citation.Numero));
  AjoutOctets(Sortie, "\"><blockquote>");
  AjoutTexteHtml(Sortie, Citation.Texte);
  AjoutOctets(Sortie, "</blockquote>");
  if (!Citation.Opus.empty() || Citation.Page != 0) {
    AjoutOctets(Sortie, "<p class=\"o\">");
    if (!Citation.Opus.empty()) {
      AjoutOctets(Sortie, "<cite>");
      AjoutTexteHtml(Sortie, Citation.Opus);
      AjoutOctets(Sortie, "</cite>");
    }
    // Apart, for the search leaves it out as chercher does.
    if (Citation.Page != 0) {
      AjoutOctets(Sortie, Citation.Opus.empty() ? "<span>p. " : "<span>, p. ");
      AjoutNombre(Sortie, Citation.Page);
      AjoutOctets(Sortie, "</span>");
    }
    AjoutOctets(Sortie, "</p>");
  }
  bool premiere = true;
  ParClef(Citation.Clefs, [&](std::string_view clef) {
    AjoutOctets(Sortie, premiere ? "<ul class=\"k\"><li>" : "<li>");
    premiere = false;
    AjoutTexteHtml(Sortie, clef);
    AjoutOctets(Sortie, "</li>");
  });
  if (!premiere) AjoutOctets(Sortie, "</ul>");
  AjoutOctets(Sortie, "</article>\n");
}

void FinHtml(TSortie& Sortie, std::int64_t Ecrites) {
  AjoutOctets(Sortie, "</noscript>\n<div id=\"suite\"></div>\n</main>\n<footer>");
  if (Ecrites == 0) {
    AjoutOctets(Sortie, "Aucune citation.");
  } else {
    AjoutNombre(Sortie, static_cast<std::uint64_t>(Ecrites));
    AjoutOctets(Sortie, Ecrites > 1 ? " citations." : " citation.");
  }
  AjoutOctets(Sortie, "</footer>\n<script>");
  AjoutOctets(Sortie, Script);
  AjoutOctets(Sortie, "</script>\n</body>\n</html>\n");
}
