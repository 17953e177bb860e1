#include "outil/importation.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "outil/exportation.hpp"

namespace {

constexpr std::string_view EnTeteCsv[] = {"texte", "opus", "page", "clefs"};

std::string Guillemets(std::string_view texte) {
  return "\xC2\xAB " + std::string(texte) + " \xC2\xBB";
}

// The collection cannot hold a zero byte: the loader would cut the text there.
std::optional<TRefusImport> RefusOctetNul(std::string_view contenu) {
  const std::size_t position = contenu.find('\0');
  if (position == std::string_view::npos) return std::nullopt;
  std::size_t ligne = 1;
  for (std::size_t i = 0; i < position; ++i) {
    if (contenu[i] == '\n') ++ligne;
  }
  return TRefusImport{ligne, "octet nul"};
}

std::optional<TRefusImport> RefusLongueur(std::size_t ligne, std::string_view nom,
                                          std::string_view valeur) {
  if (valeur.size() <= TailleMaximaleTexte) return std::nullopt;
  return TRefusImport{ligne, "le champ " + std::string(nom) +
                                 " d\xC3\xA9"
                                 "passe 999 octets (" +
                                 std::to_string(valeur.size()) + ")"};
}

// A page is written in decimal digits only and fits in 16 bits.
std::optional<std::uint16_t> LecturePage(std::string_view texte) {
  if (texte.empty() || texte.size() > 5) return std::nullopt;
  unsigned valeur = 0;
  const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
  if (erreur != std::errc() || fin != texte.data() + texte.size() || valeur > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(valeur);
}

std::string RaisonPage(std::string_view texte) {
  return "page " + Guillemets(texte) + " : un nombre de 0 \xC3\xA0 65535 est attendu";
}

std::optional<TRefusImport> RefusEntree(std::size_t ligne, const TEntreeImport& entree) {
  if (auto refus = RefusLongueur(ligne, "texte", entree.Texte)) return refus;
  if (auto refus = RefusLongueur(ligne, "opus", entree.Opus)) return refus;
  return RefusLongueur(ligne, "clefs", entree.Clefs);
}

// One CSV record from Contenu at Position, which moves past its line end.
struct TEnregistrementCsv {
  std::vector<std::string> Champs;
  std::optional<TRefusImport> Refus;
};

TEnregistrementCsv LectureEnregistrementCsv(std::string_view contenu, std::size_t& position,
                                            std::size_t ligne) {
  TEnregistrementCsv enregistrement;
  auto refus = [&](std::string raison) {
    enregistrement.Refus = TRefusImport{ligne, std::move(raison)};
    return enregistrement;
  };
  std::string champ;
  while (true) {
    champ.clear();
    if (position < contenu.size() && contenu[position] == '"') {
      ++position;
      while (true) {
        if (position >= contenu.size()) return refus("guillemet ouvert jamais ferm\xC3\xA9");
        const char c = contenu[position++];
        if (c == '"') {
          if (position < contenu.size() && contenu[position] == '"') {
            champ += '"';
            ++position;
            continue;
          }
          break;
        }
        // The collection keeps each text on one line.
        if (c == '\n' || c == '\r') return refus("saut de ligne dans un champ");
        champ += c;
      }
    } else {
      while (position < contenu.size() && contenu[position] != ',' && contenu[position] != '\r' &&
             contenu[position] != '\n') {
        if (contenu[position] == '"') return refus("guillemet dans un champ sans guillemets");
        champ += contenu[position++];
      }
    }
    enregistrement.Champs.push_back(champ);
    if (position >= contenu.size()) return enregistrement;
    const char separateur = contenu[position++];
    if (separateur == ',') continue;
    if (separateur == '\n') return enregistrement;
    if (separateur == '\r' && position < contenu.size() && contenu[position] == '\n') {
      ++position;
      return enregistrement;
    }
    if (separateur == '\r') return refus("retour chariot isol\xC3\xA9");
    return refus("caract\xC3\xA8re inattendu apr\xC3\xA8s un guillemet fermant");
  }
}

}  // namespace

TLectureImport LectureCsv(std::string_view Contenu) {
  if (auto refus = RefusOctetNul(Contenu)) return *refus;
  // A spreadsheet may start its UTF-8 export with a byte order mark.
  if (Contenu.starts_with("\xEF\xBB\xBF")) Contenu.remove_prefix(3);

  std::vector<TEntreeImport> entrees;
  std::size_t position = 0;
  for (std::size_t ligne = 1; ligne == 1 || position < Contenu.size(); ++ligne) {
    TEnregistrementCsv enregistrement = LectureEnregistrementCsv(Contenu, position, ligne);
    if (enregistrement.Refus) return *enregistrement.Refus;
    const std::vector<std::string>& champs = enregistrement.Champs;
    if (ligne == 1) {
      if (!std::equal(champs.begin(), champs.end(), std::begin(EnTeteCsv), std::end(EnTeteCsv))) {
        return TRefusImport{
            1, "l'en-t\xC3\xAAte " + Guillemets("texte,opus,page,clefs") + " est attendu"};
      }
      continue;
    }
    if (champs.size() != 4) {
      return TRefusImport{ligne, "4 champs attendus, " + std::to_string(champs.size()) +
                                     " trouv\xC3\xA9"
                                     "s"};
    }
    const std::optional<std::uint16_t> page = LecturePage(champs[2]);
    if (!page) return TRefusImport{ligne, RaisonPage(champs[2])};
    TEntreeImport entree{champs[0], champs[1], *page, champs[3]};
    if (auto refus = RefusEntree(ligne, entree)) return *refus;
    entrees.push_back(std::move(entree));
  }
  return entrees;
}

namespace {

struct TLigne {
  std::size_t Numero;
  std::string_view Texte;
};

// The attribution "-- opus, p. N", "-- p. N" or "-- opus", after the line's indentation.
std::optional<TRefusImport> LectureAttribution(const TLigne& ligne, std::string_view reste,
                                               TEntreeImport& entree) {
  const std::size_t marque = reste.rfind(MarquePage);
  if (marque != std::string_view::npos &&
      (marque == 0 || reste.substr(0, marque).ends_with(", "))) {
    const std::string_view nombre = reste.substr(marque + MarquePage.size());
    const bool chiffres =
        !nombre.empty() && nombre.find_first_not_of("0123456789") == std::string_view::npos;
    if (chiffres) {
      const std::optional<std::uint16_t> page = LecturePage(nombre);
      if (!page) return TRefusImport{ligne.Numero, RaisonPage(nombre)};
      entree.Page = *page;
      reste = reste.substr(0, marque == 0 ? 0 : marque - 2);
    }
  }
  entree.Opus = std::string(reste);
  return RefusLongueur(ligne.Numero, "opus", entree.Opus);
}

std::optional<TRefusImport> LectureFortuneUne(std::vector<TLigne> lignes,
                                              std::vector<TEntreeImport>& entrees) {
  // Blank lines between two "%" hold no quotation.
  if (std::all_of(lignes.begin(), lignes.end(), [](const TLigne& l) { return l.Texte.empty(); })) {
    return std::nullopt;
  }
  TEntreeImport entree;
  const std::size_t premiere = lignes.front().Numero;
  std::string prefixeClefs = "\t";
  prefixeClefs += MarqueClefs;
  if (lignes.size() > 1 && lignes.back().Texte.starts_with(prefixeClefs)) {
    entree.Clefs = std::string(lignes.back().Texte.substr(prefixeClefs.size()));
    if (auto refus = RefusLongueur(lignes.back().Numero, "clefs", entree.Clefs)) return refus;
    lignes.pop_back();
  }
  if (lignes.size() > 1 || !entree.Clefs.empty()) {
    std::string_view derniere = lignes.back().Texte;
    const std::size_t debut = derniere.find_first_not_of(" \t");
    if (debut != 0 && debut != std::string_view::npos &&
        derniere.substr(debut).starts_with(MarqueAttribution)) {
      derniere.remove_prefix(debut + MarqueAttribution.size());
      if (auto refus = LectureAttribution(lignes.back(), derniere, entree)) return refus;
      lignes.pop_back();
    }
  }
  // The collection keeps a text on one line: the lines of a quotation are joined.
  for (const TLigne& ligne : lignes) {
    if (!entree.Texte.empty()) entree.Texte += ' ';
    entree.Texte += ligne.Texte;
  }
  if (auto refus = RefusLongueur(premiere, "texte", entree.Texte)) return refus;
  entrees.push_back(std::move(entree));
  return std::nullopt;
}

}  // namespace

TLectureImport LectureFortune(std::string_view Contenu) {
  if (auto refus = RefusOctetNul(Contenu)) return *refus;
  std::vector<TEntreeImport> entrees;
  std::vector<TLigne> lignes;
  std::size_t numero = 0;
  while (!Contenu.empty()) {
    ++numero;
    const std::size_t fin = Contenu.find('\n');
    std::string_view texte = Contenu.substr(0, fin);
    Contenu.remove_prefix(fin == std::string_view::npos ? Contenu.size() : fin + 1);
    if (texte.ends_with('\r')) texte.remove_suffix(1);
    if (texte == "%") {
      if (auto refus = LectureFortuneUne(std::move(lignes), entrees)) return *refus;
      lignes.clear();
    } else {
      lignes.push_back({numero, texte});
    }
  }
  if (auto refus = LectureFortuneUne(std::move(lignes), entrees)) return *refus;
  return entrees;
}
