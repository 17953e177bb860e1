// exporter --format html in a real browser: headless Chromium loads the page
// of a collection of texts that would be markup or script if they were not
// escaped, with scripts off and on; the test reads the page's text back,
// gives searches through the page's address (#q=..., #clef=...) and checks
// that what the page shows is what chercher finds and that no text ran;
// through the DevTools pipe it types keys one at a time and taps a keyword
// as a reader does; and it takes a picture of the page on a phone's screen
// (kept under the build tree, its path printed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "outil/recherche/recherche.hpp"
#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

constexpr const char* Chromium = "/usr/bin/chromium";

// The collection: each text would do something, or fold in some way that
// toLowerCase alone does not.
const std::vector<Quotation>& Textes() {
  static const std::vector<Quotation> textes = {
      {"<script>document.title='exécuté'</script>L’Été à Noël", "Camus, <i>Noces</i>", 12,
       "Été, soleil"},
      {"</textarea><script>document.body.setAttribute('data-pris','1')</script>", "", 0,
       "<b>gras</b>; été"},
      {"</noscript><img src=x onerror=\"document.title='pris'\"><p id=\"injecte\">injecté</p>",
       "Hugo", 3, "ÉTÉ"},
      {"</script><script>document.title='pris'</script>", "&amp; &lt; \"guillemets\" 'simples'", 0,
       ""},
      {"Le cœur a ses raisons\nque la raison\tne connaît point.", "Pascal, Pensées", 277, "Cœur"},
      {"Straße, ﬁnal, ΟΔΟΣ, İstanbul, ᾳ", "", 0, "villes"},
      {"ligne\u2028séparée\u2029et paragraphe", "", 0, ""},
      {std::string("contrôle \x1b[31m et octet \xff perdu"), "", 0, ""},
      {"Rien ici", "", 12, ""},
  };
  return textes;
}

// What the browser shows of a text: control characters as their pictures,
// bytes that are not UTF-8 as U+FFFD.
std::string Montre(const std::string& texte) {
  std::string montre;
  for (const char c : texte) {
    if (c == '\x1b') {
      montre += "␛";
    } else if (c == '\xff') {
      montre += "�";
    } else {
      montre += c;
    }
  }
  return montre;
}

// The text of a piece of serialized DOM: Chromium writes these four as references.
std::string SansReferences(std::string html) {
  for (const auto& [reference, caractere] :
       {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\u00a0"}, {"&amp;", "&"}}) {
    for (std::size_t i; (i = html.find(reference)) != std::string::npos;)
      html.replace(i, std::string_view(reference).size(), caractere);
  }
  return html;
}

struct TArticle {
  int numero = 0;
  std::string texte;  // the blockquote's text
};

// The articles of Html from Debut (their markup is ours: one element per
// field, no attribute but the id).
std::vector<TArticle> Articles(const std::string& html, std::size_t debut, std::size_t fin) {
  std::vector<TArticle> articles;
  const std::string ouverture = "<article id=\"c";
  for (std::size_t i = html.find(ouverture, debut); i < fin; i = html.find(ouverture, i + 1)) {
    TArticle article;
    article.numero = std::stoi(html.substr(i + ouverture.size()));
    const std::size_t texte = html.find("<blockquote>", i) + 12;
    article.texte = SansReferences(html.substr(texte, html.find("</blockquote>", i) - texte));
    articles.push_back(article);
  }
  return articles;
}

// The numbers of the quotations that chercher finds for these words and keyword.
std::set<int> TrouvesParChercher(const std::string& mots, const std::string& clef) {
  TOptionsRecherche options;
  for (std::size_t i = 0; i < mots.size();) {
    const std::size_t fin = std::min(mots.find(' ', i), mots.size());
    if (fin > i) options.Mots.push_back(mots.substr(i, fin - i));
    i = fin + 1;
  }
  if (!clef.empty()) options.Clefs.push_back(clef);
  TRecherche recherche;
  EXPECT_FALSE(PreparationRecherche(options, recherche));
  std::set<int> trouves;
  for (std::size_t k = 0; k < Textes().size(); ++k) {
    const Quotation& q = Textes()[k];
    const TVueCitation vue{static_cast<std::int32_t>(k + 1), q.texte, q.opus, q.clefs, q.page};
    if (Correspond(recherche, vue)) trouves.insert(static_cast<int>(k + 1));
  }
  return trouves;
}

// Chromium driven through its DevTools pipe (descriptors 3 and 4, each
// message a JSON text ended by NUL): keys typed and taps made as a reader's
// reach the page, and the page's state read back. The answers are read by
// looking for their fields' text: the expressions evaluated give back plain
// strings.
class Pilote {
 public:
  Pilote(const std::vector<std::string>& argv) {
    int vers[2];
    int depuis[2];
    if (pipe2(vers, O_CLOEXEC) != 0 || pipe2(depuis, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Moved out of the way first: either may already be 3 or 4.
      const int entree = fcntl(vers[0], F_DUPFD, 10);
      const int sortie = fcntl(depuis[1], F_DUPFD, 10);
      dup2(entree, 3);
      dup2(sortie, 4);
      const int nul = open("/dev/null", O_RDWR);
      dup2(nul, 1);
      dup2(nul, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(vers[0]);
    close(depuis[1]);
    // A browser that dies makes the next write fail, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    ecriture_ = vers[1];
    lecture_ = depuis[0];
  }
  ~Pilote() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (ecriture_ >= 0) close(ecriture_);
    if (lecture_ >= 0) close(lecture_);
  }
  Pilote(const Pilote&) = delete;
  Pilote& operator=(const Pilote&) = delete;

  // Sends the method with its parameters (a JSON object's inside), to the
  // page once attached; its answer, or empty after 20 s without one.
  std::string Commande(const std::string& methode, const std::string& parametres = "") {
    const std::string id = std::to_string(++suivant_);
    std::string message =
        "{\"id\":" + id + ",\"method\":\"" + methode + "\",\"params\":{" + parametres + "}";
    if (!session_.empty() && !methode.starts_with("Target.")) {
      message += ",\"sessionId\":\"" + session_ + "\"";
    }
    message += "}";
    message += '\0';
    if (write(ecriture_, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
      return {};
    for (;;) {
      std::size_t fin;
      while ((fin = reste_.find('\0')) == std::string::npos) {
        pollfd attente{lecture_, POLLIN, 0};
        char octets[65536];
        if (poll(&attente, 1, 20000) != 1) return {};
        const ssize_t n = read(lecture_, octets, sizeof octets);
        if (n <= 0) return {};
        reste_.append(octets, static_cast<std::size_t>(n));
      }
      std::string reponse = reste_.substr(0, fin);
      reste_.erase(0, fin + 1);
      if (reponse.starts_with("{\"id\":" + id + ",")) return reponse;
    }
  }

  // The page's target, attached to; false when the browser never shows one.
  bool Attache() {
    for (int essai = 0; essai < 200 && session_.empty(); ++essai) {
      const std::string cibles = Commande("Target.getTargets");
      const std::size_t page = cibles.find("\"type\":\"page\"");
      const std::size_t id = cibles.rfind("\"targetId\":\"", page);
      if (page == std::string::npos || id == std::string::npos) {
        usleep(20000);
        continue;
      }
      const std::string cible = Champ(cibles.substr(id), "targetId");
      session_ = Champ(
          Commande("Target.attachToTarget", "\"targetId\":\"" + cible + "\",\"flatten\":true"),
          "sessionId");
    }
    return !session_.empty();
  }

  // The string an expression (with no double quote or backslash) gives,
  // awaited if a promise; tried again while the first blank document is
  // replaced by the page.
  std::string Valeur(const std::string& expression) {
    for (int essai = 0; essai < 50; ++essai) {
      const std::string reponse =
          Commande("Runtime.evaluate", "\"expression\":\"" + expression +
                                           "\",\"returnByValue\":true,\"awaitPromise\":true");
      if (reponse.find("\"error\"") == std::string::npos &&
          reponse.find("\"exceptionDetails\"") == std::string::npos)
        return Champ(reponse, "value");
      usleep(20000);
    }
    return "(pas de valeur)";
  }

 private:
  static std::string Champ(const std::string& json, const std::string& nom) {
    const std::string cle = "\"" + nom + "\":\"";
    const std::size_t debut = json.find(cle);
    if (debut == std::string::npos) return {};
    const std::size_t valeur = debut + cle.size();
    return json.substr(valeur, json.find('"', valeur) - valeur);
  }

  pid_t pid_ = -1;
  int ecriture_ = -1;
  int lecture_ = -1;
  int suivant_ = 0;
  std::string session_;
  std::string reste_;
};

// The address part of a search: each byte outside [A-Za-z0-9] as %XX.
std::string Adresse(std::string_view texte) {
  static constexpr char Chiffres[] = "0123456789ABCDEF";
  std::string adresse;
  for (const char c : texte) {
    const auto octet = static_cast<unsigned char>(c);
    if (std::isalnum(octet) != 0 && octet < 0x80) {
      adresse += c;
    } else {
      adresse += {'%', Chiffres[octet >> 4], Chiffres[octet & 15]};
    }
  }
  return adresse;
}

std::string Base64(std::string_view octets) {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t i = 0; i < octets.size(); i += 3) {
    std::uint32_t trois = static_cast<unsigned char>(octets[i]) << 16;
    if (i + 1 < octets.size()) trois |= static_cast<unsigned char>(octets[i + 1]) << 8;
    if (i + 2 < octets.size()) trois |= static_cast<unsigned char>(octets[i + 2]);
    for (std::size_t j = 0; j < 4; ++j)
      base64 += i + j <= octets.size() ? Alphabet[trois >> (18 - 6 * j) & 63] : '=';
  }
  return base64;
}

class PageHtml : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(Chromium, X_OK) != 0) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && *ci != '\0')
        FAIL() << Chromium << " is missing on CI (scripts/preparation.sh tests installs it)";
      GTEST_SKIP() << Chromium << " is missing (apt-get install chromium)";
    }
    WriteFileBytes(dir / "citations.dat", FileOf(Textes()));
    const PipedRun run =
        RunOutil(dir, {"exporter", "--format", "html", "--sortie", (dir / "page.html").string()});
    ASSERT_EQ(run.status.code, 0) << run.err;
    page = "file://" + (dir / "page.html").string();
  }

  // Chromium headless on the page, in a profile of its own; its standard output.
  std::string Navigateur(std::vector<std::string> options) {
    const PipedRun run = RunPiped(dir.path(), "", Commande(std::move(options)), 60000);
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.err;
    return run.out;
  }

  std::vector<std::string> Commande(std::vector<std::string> options) {
    const std::filesystem::path profil = dir / ("profil-" + std::to_string(++lancements));
    std::vector<std::string> argv = {
        Chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        // A container's /dev/shm may be too small for it.
        "--disable-dev-shm-usage", "--user-data-dir=" + profil.string()};
    // Root cannot have the sandbox (its namespaces are refused to it).
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  std::string Dom(const std::string& fragment, bool scripts = true) {
    std::vector<std::string> options = {"--dump-dom", page + fragment};
    if (!scripts) options.insert(options.begin(), "--blink-settings=scriptEnabled=false");
    const std::string dom = Navigateur(options);
    // No text ran: the title, the body and the elements are the page's own
    // (the texts themselves are escaped in the DOM's serialization).
    EXPECT_NE(dom.find("<title>Citations</title>"), std::string::npos) << dom.substr(0, 2000);
    const std::size_t body = dom.find("<body");
    EXPECT_EQ(dom.substr(body, dom.find('>', body) - body).find("data-pris"), std::string::npos);
    EXPECT_EQ(dom.find("<p id=\"injecte\""), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<script>document"), std::string::npos);
    return dom;
  }

  // The page as a browser reads it with scripts off. The headless browser
  // needs scripts to give its DOM back, so a page of the test's has the
  // browser's parser read the exported bytes as a document without scripts
  // (DOMParser), and takes its articles; the body says what else it holds.
  std::string SansScript() {
    WriteFileBytes(
        dir / "sans-script.html",
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>\n"
        "var octets = Uint8Array.from(atob('" +
            Base64(ReadFileBytes(dir / "page.html")) +
            "'), function (c) { return c.charCodeAt(0); });\n"
            "var page = new DOMParser().parseFromString(new TextDecoder().decode(octets),"
            " 'text/html');\n"
            "var b = document.body;\n"
            "b.setAttribute('data-titre', page.title);\n"
            "b.setAttribute('data-barre', page.getElementById('barre').hidden);\n"
            "b.setAttribute('data-elements', page.querySelectorAll('script, img, "
            "textarea, i, b, p#injecte').length);\n"
            "b.append.apply(b, Array.from(page.querySelectorAll('noscript article')));\n"
            "</script></body></html>\n");
    return Navigateur({"--dump-dom", "file://" + (dir / "sans-script.html").string()});
  }

  // The articles the script put on screen.
  std::vector<TArticle> Affiches(const std::string& dom) {
    const std::size_t debut = dom.find("<div id=\"liste\">");
    EXPECT_NE(debut, std::string::npos);
    return Articles(dom, debut, dom.find("</div>", debut));
  }

  TempDir dir;
  std::string page;
  int lancements = 0;
};

TEST_F(PageHtml, EveryTextShownAsWrittenWithScriptsOffAndOn) {
  for (const bool scripts : {false, true}) {
    SCOPED_TRACE(scripts ? "scripts on" : "scripts off");
    const std::string dom = scripts ? Dom("") : SansScript();
    // Off, the browser shows the articles as the page holds them; on, the
    // script has put them all on screen (fewer than a screenful).
    const std::vector<TArticle> articles =
        scripts ? Affiches(dom) : Articles(dom, dom.find("<body"), dom.size());
    ASSERT_EQ(articles.size(), Textes().size()) << dom;
    for (std::size_t k = 0; k < articles.size(); ++k) {
      EXPECT_EQ(articles[k].numero, static_cast<int>(k + 1));
      EXPECT_EQ(articles[k].texte, Montre(Textes()[k].texte)) << "quotation " << k + 1;
    }
    if (scripts) {
      EXPECT_EQ(dom.find("<header id=\"barre\" hidden"), std::string::npos);
      EXPECT_NE(dom.find("<output id=\"compte\">9 citations</output>"), std::string::npos);
    } else {
      // The search bar is the script's; the page's one script is the only element besides its own.
      EXPECT_NE(dom.find("<body data-titre=\"Citations\" data-barre=\"true\" data-elements=\"1\">"),
                std::string::npos)
          << dom.substr(0, dom.find("<article"));
    }
  }
}

TEST_F(PageHtml, TypedSearchShowsWhatChercherFinds) {
  const struct {
    std::string mots, clef;
    std::set<int> attendus;  // written out, so that the two cannot agree on nothing
  } cas[] = {
      {"ete", "", {1, 2, 3}},           // Été in a text, been in keywords
      {"L'ÉTÉ noel", "", {1}},          // the curly apostrophe, case and accents
      {"coeur RAISON", "", {5}},        // œ, two words
      {"strasse fin", "", {6}},         // ß and the ligature
      {"οδοσ istanbul αι", "", {6}},    // the final sigma, İ, the iota subscript
      {"guillemets hugo", "", {}},      // two fields of two quotations
      {"\"guillemets\" &", "", {4}},    // the opus, as written
      {"12", "", {}},                   // the page is not searched
      {"séparée paragraphe", "", {7}},  // U+2028 and U+2029 inside
      {"<script>", "", {1, 2, 4}},      // markup is text
      {"", "été", {1, 2, 3}},           // a keyword, whatever its spelling
      {"soleil", "ETE", {1}},           // a keyword and a word
      {"", "<b>gras</b>", {2}},
  };
  for (const auto& [mots, clef, attendus] : cas) {
    SCOPED_TRACE("words \"" + mots + "\" keyword \"" + clef + "\"");
    const std::set<int> chercher = TrouvesParChercher(mots, clef);
    EXPECT_EQ(chercher, attendus);
    std::string fragment = "#q=" + Adresse(mots);
    if (!clef.empty()) fragment += "&clef=" + Adresse(clef);
    const std::string dom = Dom(fragment);
    std::set<int> montres;
    for (const TArticle& article : Affiches(dom)) montres.insert(article.numero);
    EXPECT_EQ(montres, chercher);
    const std::string compte = attendus.empty() ? "aucune sur 9"
                               : attendus.size() == Textes().size()
                                   ? "9 citations"
                                   : std::to_string(attendus.size()) + " sur 9";
    EXPECT_NE(dom.find("<output id=\"compte\">" + compte + "</output>"), std::string::npos)
        << compte;
  }
}

// Keys typed one at a time and a tap on a keyword, as a reader does: each
// key narrows what is shown, and a tap on the same keyword again lifts its filter.
TEST_F(PageHtml, TypingAndTappingAKeywordNarrowTheList) {
  Pilote pilote(Commande({"--remote-debugging-pipe", "--window-size=412,915", page}));
  ASSERT_TRUE(pilote.Attache());
  // Ready once its keyword list is filled.
  ASSERT_EQ(pilote.Valeur("new Promise(function (fin) { var attente = function () {"
                          " if (location.protocol === 'file:' &&"
                          " document.getElementById('clef').options.length > 1) fin('prete');"
                          " else setTimeout(attente, 10); }; attente(); })"),
            "prete");
  // Keys and taps reach the page after their command returns: what it
  // shows is awaited (3 s at most), then compared.
  const auto etat = [&](const std::string& attendu) {
    return pilote.Valeur(
        "new Promise(function (fin) { var t0 = performance.now(); var f = function () {"
        " var e = Array.from(document.querySelectorAll('#liste article')).map(function (a) {"
        " return a.id; }).join(' ') + ' | ' + document.getElementById('compte').textContent +"
        " ' | ' + document.title;"
        " if (e === '" +
        attendu + "' || performance.now() - t0 > 3000) fin(e); else setTimeout(f, 10); }; f(); })");
  };
  const auto touche = [&](const std::string& nom, int code) {
    for (const char* type : {"keyDown", "keyUp"}) {
      pilote.Commande("Input.dispatchKeyEvent",
                      std::string("\"type\":\"") + type + "\",\"key\":\"" + nom + "\",\"code\":\"" +
                          nom + "\",\"windowsVirtualKeyCode\":" + std::to_string(code));
    }
  };
  ASSERT_EQ(pilote.Valeur("document.getElementById('q').focus() || 'ok'"), "ok");
  const struct {
    std::string frappe, attendu;
  } frappes[] = {
      {"C", "c1 c2 c3 c4 c5 c8 c9 | 7 sur 9 | Citations"},
      {"œ", "c5 | 1 sur 9 | Citations"},  // cœur
      {" ", "c5 | 1 sur 9 | Citations"},
      {"2", " | aucune sur 9 | Citations"},  // its page, 277, is not searched
  };
  for (const auto& [frappe, attendu] : frappes) {
    pilote.Commande("Input.insertText", "\"text\":\"" + frappe + "\"");
    EXPECT_EQ(etat(attendu), attendu) << "after " << frappe;
  }
  touche("Backspace", 8);
  EXPECT_EQ(etat("c5 | 1 sur 9 | Citations"), "c5 | 1 sur 9 | Citations");
  // The words cleared, a tap on the first article's first keyword (Été),
  // then on the same one again.
  ASSERT_EQ(pilote.Valeur("document.getElementById('q').select() || 'ok'"), "ok");
  touche("Backspace", 8);
  const std::string tout = "c1 c2 c3 c4 c5 c6 c7 c8 c9 | 9 citations | Citations";
  EXPECT_EQ(etat(tout), tout);
  const std::string centre =
      "(function () { var r = document.querySelector('#c1 .k li').getBoundingClientRect();"
      " return Math.round(r.x + r.width / 2) + ',' + Math.round(r.y + r.height / 2); })()";
  for (const std::string& attendu : {std::string("c1 c2 c3 | 3 sur 9 | Citations"), tout}) {
    const std::string xy = pilote.Valeur(centre);
    const std::string position =
        "\"x\":" + xy.substr(0, xy.find(',')) + ",\"y\":" + xy.substr(xy.find(',') + 1);
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
      pilote.Commande("Input.dispatchMouseEvent", std::string("\"type\":\"") + type + "\"," +
                                                      position +
                                                      ",\"button\":\"left\",\"clickCount\":1");
    }
    EXPECT_EQ(etat(attendu), attendu) << "tap at " << xy;
  }
}

TEST_F(PageHtml, PictureOnAPhoneScreen) {
  const std::filesystem::path artefacts =
      std::filesystem::path(CITATIONS_OUTIL_BINARY).parent_path() / "tests" / "artifacts";
  std::filesystem::create_directories(artefacts);
  const std::filesystem::path image = artefacts / "html-export.png";
  std::filesystem::remove(image);
  Navigateur({"--hide-scrollbars", "--window-size=412,915", "--screenshot=" + image.string(),
              page + "#clef=" + Adresse("été")});
  ASSERT_TRUE(std::filesystem::exists(image));
  EXPECT_EQ(ReadFileBytes(image).substr(1, 3), "PNG");
  std::cout << "screenshot of the exported page: " << image.string() << "\n";
  RecordProperty("screenshot", image.string());
}

}  // namespace
