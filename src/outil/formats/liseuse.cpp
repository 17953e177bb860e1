#include "outil/formats/liseuse.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "console/quotes.hpp"
#include "outil/formats/lecture_commune.hpp"
#include "outil/formats/surlignement.hpp"

namespace {

constexpr std::string_view Separateur = "==========";
constexpr std::string_view MarqueOrdre = "\xEF\xBB\xBF";

// The words the device writes, in English, French, German, Spanish, Italian
// and Portuguese, their ASCII letters in lower case: what the entry is...
constexpr std::string_view MotsSurlignement[] = {"highlight", "surlignement",   "markierung",
                                                 "subrayado", "evidenziazione", "destaque"};
constexpr std::string_view MotsNote[] = {"note", "notiz", "nota"};
constexpr std::string_view MotsSignet[] = {"bookmark",    "signet",   "marque-page",
                                           "lesezeichen", "marcador", "segnalibro"};
// ...and the words before its page and its location ("Loc." on older firmware).
constexpr std::string_view MotsPage[] = {"page", "seite", "página", "pagina"};
constexpr std::string_view MotsEmplacement[] = {"location", "loc.",     "loc",       "emplacement",
                                                "position", "posición", "posizione", "posição"};

bool Parmi(std::string_view mot, std::span<const std::string_view> liste) {
  return std::find(liste.begin(), liste.end(), mot) != liste.end();
}

// The words of one part of the line, in lower case, parted by spaces and
// apostrophes ("à l'emplacement", "à l’emplacement").
std::vector<std::string> Mots(std::string_view partie) {
  std::vector<std::string> mots(1);
  for (std::size_t k = 0; k < partie.size(); ++k) {
    const char c = partie[k];
    const bool apostrophe = partie.substr(k).starts_with("\xE2\x80\x99");
    if (c == ' ' || c == '\t' || c == '\'' || apostrophe) {
      if (apostrophe) k += 2;
      if (!mots.back().empty()) mots.emplace_back();
      continue;
    }
    mots.back() += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (mots.back().empty()) mots.pop_back();
  return mots;
}

// The digits a word begins with, at most nine of them, and how many there were.
std::optional<std::uint32_t> Chiffres(std::string_view mot, std::size_t& nombre) {
  nombre = 0;
  std::uint32_t valeur = 0;
  while (nombre < mot.size() && nombre < 9 && mot[nombre] >= '0' && mot[nombre] <= '9')
    valeur = valeur * 10 + static_cast<std::uint32_t>(mot[nombre++] - '0');
  if (nombre == 0) return std::nullopt;
  return valeur;
}

// "180-182", "180", or "145-46" (older firmware writes only the end's last
// digits) into Debut and Fin.
void LectureEmplacement(std::string_view mot, TEntreeLiseuse& entree) {
  std::size_t longueur = 0;
  const auto debut = Chiffres(mot, longueur);
  if (!debut) return;
  entree.Place = true;
  entree.Debut = entree.Fin = *debut;
  mot.remove_prefix(longueur);
  if (!mot.starts_with('-')) return;
  const auto fin = Chiffres(mot.substr(1), longueur);
  if (!fin) return;
  entree.Fin = *fin;
  if (entree.Fin >= entree.Debut) return;
  std::uint32_t puissance = 1;
  for (std::size_t k = 0; k < longueur; ++k) puissance *= 10;
  entree.Fin += *debut - *debut % puissance;
  if (entree.Fin < entree.Debut) entree.Fin += puissance;
}

// The line that says what the entry is, where and when: "- Your Highlight on
// page 12 | Location 180-182 | Added on ...".
void LectureGenre(std::string_view ligne, TEntreeLiseuse& entree) {
  std::string_view reste = SansEspaces(ligne);
  if (reste.starts_with("- ")) reste.remove_prefix(2);
  bool premiere = true;
  while (!reste.empty() || premiere) {
    const std::size_t barre = std::min(reste.find('|'), reste.size());
    const std::vector<std::string> mots = Mots(reste.substr(0, barre));
    reste.remove_prefix(std::min(barre + 1, reste.size()));
    for (std::size_t k = 0; k < mots.size(); ++k) {
      if (premiere && entree.Genre == TEntreeLiseuse::TGenre::Vide) {
        if (Parmi(mots[k], MotsSurlignement)) entree.Genre = TEntreeLiseuse::TGenre::Surlignement;
        if (Parmi(mots[k], MotsNote)) entree.Genre = TEntreeLiseuse::TGenre::Note;
        if (Parmi(mots[k], MotsSignet)) entree.Genre = TEntreeLiseuse::TGenre::Signet;
      }
      if (k + 1 == mots.size()) continue;
      if (Parmi(mots[k], MotsEmplacement) && !entree.Place) LectureEmplacement(mots[k + 1], entree);
      if (!Parmi(mots[k], MotsPage) || entree.Page != 0) continue;
      // A page in roman numerals (a preface) is no page the collection keeps.
      std::size_t longueur = 0;
      const auto page = Chiffres(mots[k + 1], longueur);
      if (page && *page > 65535) {
        entree.Champ = "page";
        entree.Defaut = RaisonPage(mots[k + 1]);
      } else if (page) {
        entree.Page = static_cast<std::uint16_t>(*page);
      }
    }
    premiere = false;
  }
  if (entree.Genre == TEntreeLiseuse::TGenre::Vide) {
    std::string cite(SansEspaces(ligne));
    if (CoupeUtf8(cite, 60)) cite += "…";
    entree.Defaut =
        Quoted(cite) + " ne dit ni surlignement, ni note, ni signet dans une langue connue";
  }
  if (!entree.Defaut.empty()) entree.Genre = TEntreeLiseuse::TGenre::Fautive;
}

// The reader extends or corrects a highlight by writing it again: the later
// one at a place the earlier overlaps, one text holding the other.
bool Reprise(const TEntreeLiseuse& avant, const TEntreeLiseuse& apres) {
  // An empty text holds nothing, and is held by every one.
  if (Blanche(avant.Texte) || Blanche(apres.Texte)) return false;
  const bool memeLieu = avant.Place && apres.Place
                            ? avant.Debut <= apres.Fin && apres.Debut <= avant.Fin
                            : avant.Page == apres.Page;
  return memeLieu && (apres.Texte.find(avant.Texte) != std::string::npos ||
                      avant.Texte.find(apres.Texte) != std::string::npos);
}

// What the device writes instead of the text past the share of a book the
// publisher lets it copy: one line between angle brackets, in its language
// ("<You have reached the clipping limit for this item>").
bool TexteRefuse(std::string_view texte) {
  texte = SansEspaces(texte);
  return texte.size() > 2 && texte.front() == '<' && texte.back() == '>' &&
         texte.find_first_of("<>\n", 1) == texte.size() - 1;
}

// Whether a note stands where a highlight is: within its locations, or on
// its page when either has none.
bool MemeLieu(const TEntreeLiseuse& surlignement, const TEntreeLiseuse& note) {
  if (surlignement.Place && note.Place)
    return surlignement.Debut <= note.Debut && note.Debut <= surlignement.Fin;
  return note.Page != 0 && note.Page == surlignement.Page;
}

// Sorts the highlights out, book by book, and files them in the file's order.
void Classement(std::vector<TEntreeLiseuse>& entrees, TLectureImport& lecture,
                const TOptionsImport& options) {
  using TGenre = TEntreeLiseuse::TGenre;
  std::unordered_map<std::string_view, std::vector<std::size_t>> livres;
  for (std::size_t k = 0; k < entrees.size(); ++k) {
    if (entrees[k].Genre == TGenre::Surlignement || entrees[k].Genre == TGenre::Note)
      livres[entrees[k].Livre].push_back(k);
  }
  std::vector<bool> reprises(entrees.size(), false);
  std::vector<std::string> notes(entrees.size());
  for (const auto& livre : livres) {
    const std::vector<std::size_t>& rangs = livre.second;
    for (std::size_t i = 0; i < rangs.size(); ++i) {
      const TEntreeLiseuse& avant = entrees[rangs[i]];
      if (avant.Genre != TGenre::Surlignement) continue;
      for (std::size_t j = i + 1; j < rangs.size(); ++j) {
        const TEntreeLiseuse& apres = entrees[rangs[j]];
        if (apres.Genre == TGenre::Surlignement && Reprise(avant, apres)) {
          reprises[rangs[i]] = true;
          ++lecture.Reprises;
          break;
        }
      }
    }
    // A note goes to the nearest highlight kept at its place, before it in
    // the file or else after it.
    for (std::size_t i = 0; i < rangs.size(); ++i) {
      const TEntreeLiseuse& note = entrees[rangs[i]];
      if (note.Genre != TGenre::Note || note.Texte.empty()) continue;
      auto convient = [&](std::size_t j) {
        const TEntreeLiseuse& s = entrees[rangs[j]];
        return s.Genre == TGenre::Surlignement && !reprises[rangs[j]] && MemeLieu(s, note);
      };
      std::optional<std::size_t> choisi;
      for (std::size_t j = i; j-- > 0 && !choisi;)
        if (convient(j)) choisi = j;
      for (std::size_t j = i + 1; j < rangs.size() && !choisi; ++j)
        if (convient(j)) choisi = j;
      if (choisi) {
        AjoutNote(notes[rangs[*choisi]], note.Texte);
      } else {
        ++lecture.NotesSeules;
      }
    }
  }
  TVerificationEntree verification{lecture, options.Couper};
  for (std::size_t k = 0; k < entrees.size(); ++k) {
    TEntreeLiseuse& entree = entrees[k];
    switch (entree.Genre) {
      case TGenre::Fautive: {
        verification.Defaut(entree.Ligne, entree.Champ, std::move(entree.Defaut));
        TEntreeImport fautive;
        fautive.Ligne = entree.Ligne;
        verification.Fin(std::move(fautive));
        break;
      }
      case TGenre::Surlignement: {
        if (reprises[k]) break;
        if (TexteRefuse(entree.Texte)) {
          ++lecture.Limites;
          break;
        }
        std::string_view titre, auteur;
        LectureTitreAuteur(entree.Livre, titre, auteur);
        TSurlignement surlignement{
            entree.Ligne, entree.LigneTexte,  std::move(entree.Texte), OpusLivre(titre, auteur),
            entree.Page,  std::move(notes[k])};
        AjoutSurlignement(verification, std::move(surlignement), options);
        break;
      }
      case TGenre::Signet:
        ++lecture.Signets;
        break;
      case TGenre::Note:
      case TGenre::Vide:
        break;
    }
  }
  entrees.clear();
}

}  // namespace

TEntreeLiseuse LectureEntreeLiseuse(const std::vector<std::string_view>& Lignes,
                                    std::size_t Ligne) {
  TEntreeLiseuse entree;
  std::size_t k = 0;
  while (k < Lignes.size() && Blanche(Lignes[k])) ++k;
  if (k == Lignes.size()) return entree;
  entree.Ligne = Ligne + k;
  std::string_view titre = Lignes[k];
  // Some devices start every entry, not only the file, with a byte order mark.
  if (titre.starts_with(MarqueOrdre)) titre.remove_prefix(MarqueOrdre.size());
  entree.Livre = SansEspaces(titre);
  if (++k == Lignes.size()) {
    entree.Genre = TEntreeLiseuse::TGenre::Fautive;
    entree.Defaut = "l'entrée s'arrête après son titre, sans dire ce qu'elle est";
    return entree;
  }
  LectureGenre(Lignes[k], entree);
  if (entree.Genre == TEntreeLiseuse::TGenre::Fautive) {
    entree.Ligne += 1;
    return entree;
  }
  ++k;
  if (k < Lignes.size() && Blanche(Lignes[k])) ++k;
  std::size_t fin = Lignes.size();
  while (fin > k && Blanche(Lignes[fin - 1])) --fin;
  entree.LigneTexte = Ligne + k;
  for (std::size_t j = k; j < fin; ++j) {
    if (j > k) entree.Texte += '\n';
    entree.Texte += Lignes[j];
  }
  return entree;
}

std::size_t SuiteLiseuse(TEtatLiseuse& Etat, std::string_view Contenu, bool Fin,
                         TLectureImport& Lecture, const TOptionsImport& Options) {
  std::vector<std::string_view>& lignes = Etat.Lignes;
  lignes.clear();
  std::size_t numero = Etat.Ligne, pris = 0;
  LignesEntieres(Contenu, Fin, numero,
                 [&](std::string_view texte, std::size_t numeroLigne, std::size_t suite) {
                   if (SansEspaces(texte) == Separateur) {
                     Etat.Entrees.push_back(LectureEntreeLiseuse(lignes, Etat.Ligne + 1));
                     lignes.clear();
                     pris = suite;
                     Etat.Ligne = numeroLigne;
                   } else {
                     lignes.push_back(texte);
                   }
                 });
  if (!Fin) return pris;
  Etat.Entrees.push_back(LectureEntreeLiseuse(lignes, Etat.Ligne + 1));
  lignes.clear();
  Etat.Ligne = numero;
  Classement(Etat.Entrees, Lecture, Options);
  return Contenu.size();
}
