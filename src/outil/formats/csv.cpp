#include "outil/formats/csv.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "outil/formats/lecture_commune.hpp"

namespace {

// Bytes that need a CSV field quoted.
bool CsvAGuillemets(std::string_view champ, char separateur) {
  for (char c : champ) {
    if (c == separateur || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AjoutChampCsv(TSortie& sortie, std::string_view champ, char separateur) {
  if (!CsvAGuillemets(champ, separateur)) {
    AjoutStocke(sortie, champ);
    return;
  }
  AjoutOctet(sortie, '"');
  std::size_t debut = 0;
  for (std::size_t i = 0; i < champ.size(); ++i) {
    if (champ[i] == '"') {
      AjoutStocke(sortie, champ.substr(debut, i + 1 - debut));
      debut = i;  // the quote goes out twice
    }
  }
  AjoutStocke(sortie, champ.substr(debut));
  AjoutOctet(sortie, '"');
}

// The bytes a cell keeps: enough to cut it at the end of a character within
// the limit, or to tell it is over.
constexpr std::size_t TailleGardee = TailleTexteMax + 1;

// Where the first of a, b and c is from Debut on, or the end; sixteen bytes
// at a time, as most cells are longer than that.
std::size_t Ordinaires(std::string_view contenu, std::size_t debut, char a, char b, char c) {
  const char* octets = contenu.data();
  const std::size_t n = contenu.size();
  std::size_t i = debut;
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + i));
    const __m128i egaux = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                       _mm_cmpeq_epi8(x, vc));
    const int masque = _mm_movemask_epi8(egaux);
    if (masque != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(masque)));
  }
#endif
  while (i < n && octets[i] != a && octets[i] != b && octets[i] != c) ++i;
  return i;
}

// Bytes more of a cell: those past TailleGardee only counted and looked at.
void AjoutCellule(TCelluleCsv& cellule, const char* octets, std::size_t n) {
  const std::size_t place = TailleGardee - std::min(cellule.Valeur.size(), TailleGardee);
  const std::size_t garde = std::min(n, place);
  cellule.Valeur.append(octets, garde);
  if (garde < n) {
    const std::string_view reste(octets + garde, n - garde);
    cellule.Nul = cellule.Nul || reste.find('\0') != std::string_view::npos;
    cellule.Blanche = cellule.Blanche && reste.find_first_not_of(" \t") == std::string_view::npos;
  }
  cellule.Longueur += n;
}

// The next cell of the line. Past one more than the header's columns, the
// cells are counted and share the last place, which is all a line of too
// many needs to be named (or found blank).
void NouvelleCellule(TEtatCsv& etat) {
  const std::size_t limite = etat.EnTeteLu ? etat.Colonnes.size() + 1 : SIZE_MAX;
  ++etat.NbCellules;
  if (etat.NbCellules > limite) return;
  if (etat.NbCellules > etat.Cellules.size()) etat.Cellules.emplace_back();
  TCelluleCsv& cellule = etat.Cellules[etat.NbCellules - 1];
  cellule.Valeur.clear();
  cellule.Longueur = 0;
  cellule.Nul = false;
  cellule.Blanche = true;
}

TCelluleCsv& Courante(TEtatCsv& etat) {
  const std::size_t limite = etat.EnTeteLu ? etat.Colonnes.size() + 1 : SIZE_MAX;
  return etat.Cellules[std::min(etat.NbCellules, limite) - 1];
}

// Reads on, from Position in Contenu, the line Etat stands in; true once it
// is read to its end (Etat.Raison then says why it is malformed, if it is),
// false when Contenu ends first and more may come: the next call goes on
// from there.
bool SuiteLigne(TEtatCsv& etat, std::string_view contenu, std::size_t& position, bool fin) {
  const char* octets = contenu.data();
  const std::size_t n = contenu.size();
  const char separateur = etat.Separateur;
  for (;;) {
    switch (etat.Phase) {
      case TPhaseCsv::Ligne:
        etat.NbCellules = 0;
        etat.LigneDebut = etat.Ligne;
        etat.Raison.clear();
        NouvelleCellule(etat);
        etat.Phase = TPhaseCsv::Cellule;
        continue;
      case TPhaseCsv::Cellule:
        if (position >= n) {
          if (!fin) return false;
          etat.Phase = TPhaseCsv::Ligne;
          return true;
        }
        if (octets[position] == '"') {
          ++position;
          etat.Ouverture = etat.Ligne;
          etat.Phase = TPhaseCsv::Guillemets;
        } else {
          etat.Phase = TPhaseCsv::Nue;
        }
        continue;
      case TPhaseCsv::Guillemets: {
        // The bytes up to the next one that means something, at once.
        const std::size_t suite = Ordinaires(contenu, position, '"', '\n', '\r');
        AjoutCellule(Courante(etat), octets + position, suite - position);
        position = suite;
        if (position >= n) {
          if (!fin) return false;
          etat.Raison = "guillemet ouvert ligne " + std::to_string(etat.Ouverture) +
                        " jamais fermé : le reste du fichier n'a pas pu être lu";
          etat.Phase = TPhaseCsv::Ligne;
          return true;
        }
        const char c = octets[position];
        // A quote or a CR at the end of what is there waits for the next byte.
        if (c != '\n' && position + 1 >= n && !fin) return false;
        const bool suivi = position + 1 < n;
        if (c == '"') {
          if (suivi && octets[position + 1] == '"') {
            AjoutCellule(Courante(etat), octets + position, 1);
            position += 2;
          } else {
            ++position;
            etat.Phase = TPhaseCsv::Fermee;
          }
          continue;
        }
        if (c == '\n') ++etat.Ligne;
        ++position;
        // A spreadsheet ends the lines of a cell as it ends its rows: the
        // collection's texts end theirs with LF alone.
        if (c == '\r' && suivi && octets[position] == '\n') continue;
        AjoutCellule(Courante(etat), &c, 1);  // line breaks included: the text keeps them
        continue;
      }
      case TPhaseCsv::Nue: {
        // A quotation mark inside an unquoted field is an ordinary character.
        const std::size_t suite = Ordinaires(contenu, position, separateur, '\r', '\n');
        AjoutCellule(Courante(etat), octets + position, suite - position);
        position = suite;
        break;
      }
      case TPhaseCsv::Fermee:
        if (position < n && octets[position] != separateur && octets[position] != '\r' &&
            octets[position] != '\n') {
          etat.Raison =
              "caractère après un guillemet fermant ; un guillemet "
              "dans un champ entre guillemets s'écrit deux fois";
          etat.Phase = TPhaseCsv::Saut;
          continue;
        }
        break;
      case TPhaseCsv::Saut: {
        // Past the end of the line, after a fault.
        const std::size_t ligne = contenu.find('\n', position);
        if (ligne == std::string_view::npos) {
          position = n;
          if (!fin) return false;
        } else {
          position = ligne + 1;
          ++etat.Ligne;
        }
        etat.Phase = TPhaseCsv::Ligne;
        return true;
      }
    }
    // After a cell: a separator, a line end, or the end of the input.
    if (position >= n) {
      if (!fin) return false;
      etat.Phase = TPhaseCsv::Ligne;
      return true;
    }
    const char c = octets[position];
    if (c == separateur) {
      ++position;
      NouvelleCellule(etat);
      etat.Phase = TPhaseCsv::Cellule;
      continue;
    }
    if (c == '\r' && position + 1 >= n && !fin) return false;
    if (c == '\n' || (c == '\r' && position + 1 < n && octets[position + 1] == '\n')) {
      position += c == '\n' ? 1 : 2;
      ++etat.Ligne;
      etat.Phase = TPhaseCsv::Ligne;
      return true;
    }
    ++position;
    etat.Raison = "retour chariot isolé";
    etat.Phase = TPhaseCsv::Saut;
  }
}

// The separator the header uses most, outside quotes; a comma when it has
// none. Entiere: the header's end was met.
char SeparateurEnTete(std::string_view contenu, bool& entiere) {
  std::size_t virgules = 0, pointsVirgules = 0, tabulations = 0;
  bool guillemets = false;
  entiere = false;
  for (const char c : contenu) {
    if (c == '"') guillemets = !guillemets;
    if (guillemets) continue;
    if (c == '\n') {
      entiere = true;
      break;
    }
    virgules += c == ',';
    pointsVirgules += c == ';';
    tabulations += c == '\t';
  }
  if (pointsVirgules > virgules && pointsVirgules >= tabulations) return ';';
  if (tabulations > virgules && tabulations > pointsVirgules) return '\t';
  return ',';
}

std::string Minuscules(std::string_view texte) {
  std::string resultat(texte);
  for (char& c : resultat) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return resultat;
}

// A blank line, or a spreadsheet's row of empty cells.
bool LigneVide(const TEtatCsv& etat) {
  const std::size_t limite = etat.Colonnes.size() + 1;
  const std::size_t gardees = std::min({etat.NbCellules, limite, etat.Cellules.size()});
  return std::all_of(
      etat.Cellules.begin(), etat.Cellules.begin() + static_cast<std::ptrdiff_t>(gardees),
      [](const TCelluleCsv& c) { return c.Blanche && SansEspaces(c.Valeur).empty(); });
}

constexpr std::string_view EnTeteAttendu =
    " ; la première ligne nomme les colonnes, par exemple texte,opus,page,clefs";

// The field of each column of the header: by the names --colonnes gives,
// else by its own name; a column of neither is left out and named. Why the
// header cannot serve, when it cannot.
std::optional<std::string> ColonnesEnTete(const std::vector<std::string>& entete,
                                          const std::vector<TCorrespondanceColonne>& noms,
                                          std::vector<TColonne>& colonnes,
                                          std::vector<std::string>& ignorees) {
  std::vector<bool> trouves(noms.size(), false);
  for (const std::string& champ : entete) {
    const std::string nom = Minuscules(SansEspaces(champ));
    std::optional<std::size_t> rang;
    for (std::size_t k = 0; k < noms.size() && !rang; ++k) {
      if (Minuscules(SansEspaces(noms[k].Colonne)) != nom) continue;
      trouves[k] = true;
      rang = static_cast<std::size_t>(
          std::find(std::begin(NomsColonnes), std::end(NomsColonnes), noms[k].Champ) -
          std::begin(NomsColonnes));
    }
    if (!rang) {
      const auto trouve = std::find(std::begin(NomsColonnes), std::end(NomsColonnes), nom);
      if (trouve != std::end(NomsColonnes))
        rang = static_cast<std::size_t>(trouve - std::begin(NomsColonnes));
    }
    if (!rang || *rang >= std::size(NomsColonnes)) {
      colonnes.push_back(TColonne::Ignoree);
      ignorees.emplace_back(SansEspaces(champ));
      continue;
    }
    const auto colonne = static_cast<TColonne>(*rang);
    if (std::find(colonnes.begin(), colonnes.end(), colonne) != colonnes.end())
      return "la colonne " + std::string(NomsColonnes[*rang]) + " est nommé" + "e deux fois";
    colonnes.push_back(colonne);
  }
  for (std::size_t k = 0; k < noms.size(); ++k) {
    if (!trouves[k])
      return "--colonnes nomme " + Quoted(noms[k].Colonne) + ", une colonne que l'en-tête n'a pas";
  }
  if (std::find(colonnes.begin(), colonnes.end(), TColonne::Texte) != colonnes.end())
    return std::nullopt;
  if (ignorees.empty()) return "l'en-tête n'a pas de colonne texte" + std::string(EnTeteAttendu);
  return "l'en-tête n'a pas de colonne texte ; --colonnes texte=" + ignorees[0] +
         " lit la colonne " + Quoted(ignorees[0]) + " comme le texte";
}

// An entry whose buffers served before, when the reader's caller gave some back.
TEntreeImport EntreeLibre(TLectureImport& lecture) {
  while (!lecture.Libres.empty() && lecture.Libres.back().empty()) lecture.Libres.pop_back();
  if (lecture.Libres.empty()) return {};
  TEntreeImport entree = std::move(lecture.Libres.back().back());
  lecture.Libres.back().pop_back();
  entree.Texte.clear();
  entree.Opus.clear();
  entree.Clefs.clear();
  entree.Page = 0;
  return entree;
}

// The cells of a line into the entry's fields, by their columns, then
// checked: a cell's buffer goes to the entry and takes the entry's old one.
void RangementChamps(TEtatCsv& etat, TEntreeImport& entree, TVerificationEntree& verification) {
  const TCelluleCsv* cellules[3] = {nullptr, nullptr, nullptr};  // texte, opus, clefs
  std::string* champs[3] = {&entree.Texte, &entree.Opus, &entree.Clefs};
  for (std::size_t k = 0; k < etat.Colonnes.size(); ++k) {
    TCelluleCsv& cellule = etat.Cellules[k];
    const TColonne colonne = etat.Colonnes[k];
    if (colonne == TColonne::Page) {
      const auto page = cellule.Longueur == cellule.Valeur.size() ? LecturePage(cellule.Valeur)
                                                                  : std::optional<std::uint16_t>();
      if (page) {
        entree.Page = *page;
      } else {
        verification.Defaut(entree.Ligne, "page", RaisonPage(cellule.Valeur));
      }
      continue;
    }
    const int rang = colonne == TColonne::Texte   ? 0
                     : colonne == TColonne::Opus  ? 1
                     : colonne == TColonne::Clefs ? 2
                                                  : -1;
    if (rang < 0) continue;
    champs[rang]->swap(cellule.Valeur);
    cellules[rang] = &cellule;
  }
  constexpr std::string_view noms[3] = {"texte", "opus", "clefs"};
  for (std::size_t k = 0; k < 3; ++k) {
    if (cellules[k] == nullptr) continue;
    verification.Champ(entree.Ligne, noms[k], *champs[k], cellules[k]->Longueur, cellules[k]->Nul);
  }
}

}  // namespace

void AjoutCsv(TSortie& sortie, const TVueCitation& c, char separateur) {
  AjoutChampCsv(sortie, c.Texte, separateur);
  AjoutOctet(sortie, separateur);
  AjoutChampCsv(sortie, c.Opus, separateur);
  AjoutOctet(sortie, separateur);
  AjoutNombre(sortie, c.Page);
  AjoutOctet(sortie, separateur);
  AjoutChampCsv(sortie, c.Clefs, separateur);
  AjoutOctets(sortie, "\r\n");
}

std::optional<std::string> LectureColonnes(std::string_view Valeur,
                                           std::vector<TCorrespondanceColonne>& Colonnes) {
  const std::string exemple = " ; par exemple --colonnes texte=Citation,opus=Auteur";
  while (!Valeur.empty()) {
    const std::size_t fin = Valeur.find(',');
    const std::string_view paire = Valeur.substr(0, fin);
    Valeur.remove_prefix(fin == std::string_view::npos ? Valeur.size() : fin + 1);
    const std::size_t egal = paire.find('=');
    const std::string champ = egal == std::string_view::npos
                                  ? std::string()
                                  : Minuscules(SansEspaces(paire.substr(0, egal)));
    const std::string_view colonne =
        egal == std::string_view::npos ? std::string_view() : SansEspaces(paire.substr(egal + 1));
    if (std::find(std::begin(NomsColonnes), std::end(NomsColonnes), champ) ==
            std::end(NomsColonnes) ||
        colonne.empty()) {
      return "--colonnes : " + Quoted(paire) +
             " n'est pas CHAMP=COLONNE (texte, opus, page ou clefs)" + exemple;
    }
    Colonnes.push_back({champ, std::string(colonne)});
  }
  if (Colonnes.empty()) return "--colonnes attend CHAMP=COLONNE" + exemple;
  return std::nullopt;
}

namespace {

// The header of the input: its separator and its columns. False while more
// input may change it (nothing is then taken); Lecture.Refus when it cannot serve.
bool EnTeteCsv(TEtatCsv& etat, std::string_view contenu, std::size_t& position, bool fin,
               TLectureImport& lecture, const TOptionsImport& options) {
  const std::size_t ligneAvant = etat.Ligne;
  const auto attente = [&] {
    etat.Ligne = ligneAvant;
    etat.Phase = TPhaseCsv::Ligne;
    position = 0;
    return false;
  };
  // Blank lines may come before the header too.
  while (position < contenu.size() &&
         (contenu[position] == '\n' || contenu.substr(position).starts_with("\r\n"))) {
    position = contenu.find('\n', position) + 1;
    ++etat.Ligne;
  }
  bool entiere = false;
  const char trouve = SeparateurEnTete(contenu.substr(position), entiere);
  etat.Separateur = options.Separateur != '\0' ? options.Separateur : trouve;
  if (!fin && !entiere) return attente();
  const std::size_t ligneEnTete = etat.Ligne;
  auto refus = [&](std::string raison) {
    lecture = TLectureImport{};
    lecture.Refus = TDefautImport{ligneEnTete, "", std::move(raison)};
    return true;
  };
  if (position >= contenu.size())
    return fin ? refus("pas d'en-tête" + std::string(EnTeteAttendu)) : attente();
  if (!SuiteLigne(etat, contenu, position, fin)) return attente();
  if (!etat.Raison.empty()) return refus("en-tête : " + etat.Raison);
  std::vector<std::string> champs;
  for (std::size_t k = 0; k < etat.NbCellules; ++k) champs.push_back(etat.Cellules[k].Valeur);
  if (auto raison =
          ColonnesEnTete(champs, options.Colonnes, etat.Colonnes, lecture.ColonnesIgnorees))
    return refus(*raison);
  for (const TColonne champ : {TColonne::Opus, TColonne::Page, TColonne::Clefs}) {
    if (std::find(etat.Colonnes.begin(), etat.Colonnes.end(), champ) == etat.Colonnes.end())
      lecture.ChampsSansColonne.push_back(champ);
  }
  etat.EnTeteLu = true;
  return true;
}

// The line just read, after the header, into Lecture.
void LigneCsv(TEtatCsv& etat, TVerificationEntree& verification, TLectureImport& lecture) {
  if (!etat.Raison.empty()) {
    TEntreeImport entree;
    entree.Ligne = etat.LigneDebut;
    verification.Defaut(entree.Ligne, "", std::move(etat.Raison));
    etat.Raison.clear();
    verification.Fin(std::move(entree));
    return;
  }
  // A blank line, or a spreadsheet's row of empty cells, holds no quotation.
  if (LigneVide(etat)) return;
  if (etat.NbCellules != etat.Colonnes.size()) {
    TEntreeImport entree;
    entree.Ligne = etat.LigneDebut;
    verification.Defaut(entree.Ligne, "",
                        std::to_string(etat.Colonnes.size()) + " champs attendus, " +
                            std::to_string(etat.NbCellules) +
                            " trouvé"
                            "s");
    verification.Fin(std::move(entree));
    return;
  }
  TEntreeImport entree = EntreeLibre(lecture);
  entree.Ligne = etat.LigneDebut;
  RangementChamps(etat, entree, verification);
  verification.Fin(std::move(entree));
}

}  // namespace

std::size_t SuiteCsv(TEtatCsv& Etat, std::string_view Contenu, bool Fin, TLectureImport& Lecture,
                     const TOptionsImport& Options) {
  std::size_t position = 0;
  if (!Etat.EnTeteLu) {
    if (!EnTeteCsv(Etat, Contenu, position, Fin, Lecture, Options)) return 0;
    if (Lecture.Refus) return Contenu.size();
  }
  TVerificationEntree verification{Lecture, Options.Couper};
  while (position < Contenu.size() || (Fin && Etat.Phase != TPhaseCsv::Ligne)) {
    if (!SuiteLigne(Etat, Contenu, position, Fin)) return position;
    LigneCsv(Etat, verification, Lecture);
  }
  return position;
}

TLectureImport LectureCsv(std::string_view Contenu, bool Couper,
                          const std::vector<TCorrespondanceColonne>& Colonnes) {
  TLectureImport lecture;
  TEtatCsv etat;
  TOptionsImport options;
  options.Couper = Couper;
  options.Colonnes = Colonnes;
  SuiteCsv(etat, Contenu, true, lecture, options);
  return lecture;
}

namespace {

// One part of a window, read by one thread as if a line began there.
struct TPartCsv {
  std::string_view Octets;
  TEtatCsv Etat;
  TLectureImport Lecture;  // its Libres kept from one window to the next
  std::size_t Pris = 0;
  bool Lue = false;  // under the threads' mutex
  // Its line ends, once counted; Inconnu before.
  static constexpr std::size_t Inconnu = SIZE_MAX;
  std::atomic<std::size_t> Lignes{Inconnu};
};

// The value of Nombre once another thread has set it, which it does at
// once: a few turns given up to it at most.
std::size_t Attendu(const std::atomic<std::size_t>& nombre, std::size_t inconnu) {
  std::size_t valeur = 0;
  while ((valeur = nombre.load(std::memory_order_acquire)) == inconnu) std::this_thread::yield();
  return valeur;
}

// What the reading of part Rang leaves in it, as if it were alone. Each
// part counts its line ends first and reads with its lines numbered from 1;
// once read, its lines follow those the parts before it counted (Premiere:
// the line where the first begins), so that none waits for another's reading.
void LecturePart(std::vector<std::unique_ptr<TPartCsv>>& parts, std::size_t rang,
                 const std::atomic<std::size_t>& premiere, const TOptionsImport& options) {
  TPartCsv& part = *parts[rang];
  part.Lignes.store(NombreLignes(part.Octets), std::memory_order_release);
  part.Etat.Phase = TPhaseCsv::Ligne;
  part.Etat.Ligne = 1;
  part.Lecture.Entrees.clear();
  part.Lecture.Defauts.clear();
  part.Lecture.Invalides = part.Lecture.Coupees = part.Lecture.Longues = 0;
  part.Pris = SuiteCsv(part.Etat, part.Octets, false, part.Lecture, options);
  std::size_t avant = Attendu(premiere, 0) - 1;
  for (std::size_t k = 0; k < rang; ++k) avant += Attendu(parts[k]->Lignes, TPartCsv::Inconnu);
  for (TEntreeImport& entree : part.Lecture.Entrees) entree.Ligne += avant;
  for (TDefautImport& defaut : part.Lecture.Defauts) defaut.Ligne += avant;
  part.Etat.Ligne += avant;
  part.Etat.LigneDebut += avant;
  part.Etat.Ouverture += avant;
}

}  // namespace

// The threads, and the caller once it has read the first part of the
// window (whose state it holds), take the other parts in their order, each
// the next none has taken: the first free reads it, however late another
// woke.
class TLecteursCsv {
 public:
  explicit TLecteursCsv(std::size_t nombre) {
    fils_.reserve(nombre);
    try {
      for (std::size_t k = 0; k < nombre; ++k) fils_.emplace_back([this] { Boucle(); });
    } catch (const std::system_error&) {
      // As many as could be had.
    }
  }
  TLecteursCsv(const TLecteursCsv&) = delete;
  TLecteursCsv& operator=(const TLecteursCsv&) = delete;
  ~TLecteursCsv() {
    {
      const std::lock_guard<std::mutex> verrou(mutex_);
      arret_ = true;
    }
    travail_.notify_all();
    for (std::thread& fil : fils_) fil.join();
  }

  std::size_t Nombre() const { return fils_.size(); }

  // The window's pieces 0 to nombre - 1 handed to the threads, all at once.
  void Debut(std::size_t nombre, const TOptionsImport& options) {
    {
      const std::lock_guard<std::mutex> verrou(mutex_);
      for (std::size_t k = 0; k < nombre; ++k) Parts[k]->Lue = false;
      options_ = &options;
      voulues_ = nombre;
      restantes_ = nombre;
      suivante_.store(0, std::memory_order_relaxed);
      ++tour_;
      ouvert_ = true;
    }
    travail_.notify_all();
  }

  // Part Rang read, the caller reading those none has taken meanwhile;
  // false when a thread failed (Attente then says how).
  bool AttentePart(std::size_t rang) {
    for (;;) {
      {
        const std::lock_guard<std::mutex> verrou(mutex_);
        if (erreur_) return false;
        if (Parts[rang]->Lue) return true;
      }
      if (!Lecture(*options_)) break;
    }
    std::unique_lock<std::mutex> verrou(mutex_);
    attendue_ = rang;
    fini_.wait(verrou, [&] { return erreur_ || Parts[rang]->Lue; });
    attendue_ = SIZE_MAX;
    return !erreur_;
  }

  // The parts none has taken yet, read here too; then every part read.
  // Throws what a thread threw.
  void Attente() {
    while (Lecture(*options_)) continue;
    std::unique_lock<std::mutex> verrou(mutex_);
    fini_.wait(verrou, [&] { return restantes_ == 0 && actifs_ == 0; });
    // A thread that wakes late joins no round that is over.
    ouvert_ = false;
    if (erreur_) std::rethrow_exception(std::exchange(erreur_, nullptr));
  }

  std::vector<std::unique_ptr<TPartCsv>> Parts;
  std::atomic<std::size_t> Premiere{0};  // the line the first of Parts begins
  double EntreesParOctet = 0.01;         // in the parts of the last window

 private:
  // The next part none has taken read; false when there are none.
  bool Lecture(const TOptionsImport& options) noexcept {
    const std::size_t rang = suivante_.fetch_add(1, std::memory_order_relaxed);
    if (rang >= voulues_) return false;
    std::exception_ptr erreur;
    try {
      LecturePart(Parts, rang, Premiere, options);
    } catch (...) {
      erreur = std::current_exception();
    }
    bool attendue = false;
    {
      const std::lock_guard<std::mutex> verrou(mutex_);
      if (erreur && !erreur_) erreur_ = erreur;
      Parts[rang]->Lue = true;
      attendue = --restantes_ == 0 || rang == attendue_ || erreur;
    }
    if (attendue) fini_.notify_one();
    return true;
  }

  void Boucle() noexcept {
    std::size_t vu = 0;
    for (;;) {
      const TOptionsImport* options = nullptr;
      {
        std::unique_lock<std::mutex> verrou(mutex_);
        travail_.wait(verrou, [&] { return arret_ || (ouvert_ && tour_ != vu); });
        if (arret_) return;
        vu = tour_;
        options = options_;
        ++actifs_;
      }
      while (Lecture(*options)) continue;
      bool dernier = false;
      {
        // None is left in a round when the next begins.
        const std::lock_guard<std::mutex> verrou(mutex_);
        dernier = --actifs_ == 0 && restantes_ == 0;
      }
      if (dernier) fini_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable travail_, fini_;
  std::vector<std::thread> fils_;
  const TOptionsImport* options_ = nullptr;
  // Voulues_ is written only between rounds, when no thread is in one
  // (actifs_), under the mutex each takes before it reads it.
  std::size_t voulues_ = 0, restantes_ = 0, tour_ = 0, actifs_ = 0;
  std::size_t attendue_ = SIZE_MAX;  // the part the caller waits for
  std::atomic<std::size_t> suivante_{0};
  bool arret_ = false, ouvert_ = false;
  std::exception_ptr erreur_;
};

void TArretLecteursCsv::operator()(TLecteursCsv* Lecteurs) const noexcept {
  delete Lecteurs;
}

PLecteursCsv LecteursCsv(std::size_t Nombre) {
  PLecteursCsv lecteurs(new TLecteursCsv(Nombre));
  if (lecteurs->Nombre() == 0) lecteurs.reset();
  return lecteurs;
}

namespace {

// A part's findings at the end of Lecture's.
void PrisePart(TPartCsv& part, TLectureImport& lecture) {
  if (lecture.Entrees.empty()) {
    lecture.Entrees.swap(part.Lecture.Entrees);
  } else {
    std::move(part.Lecture.Entrees.begin(), part.Lecture.Entrees.end(),
              std::back_inserter(lecture.Entrees));
  }
  if (lecture.Defauts.empty()) {
    lecture.Defauts.swap(part.Lecture.Defauts);
  } else {
    std::move(part.Lecture.Defauts.begin(), part.Lecture.Defauts.end(),
              std::back_inserter(lecture.Defauts));
  }
  lecture.Invalides += part.Lecture.Invalides;
  lecture.Coupees += part.Lecture.Coupees;
  lecture.Longues += part.Lecture.Longues;
}

// Where each of Voulues parts of Contenu's first Utile bytes begins: at the
// line end after its share of them; Utile last.
std::vector<std::size_t> BornesParties(std::string_view Contenu, std::size_t Utile,
                                       std::size_t Voulues) {
  std::vector<std::size_t> bornes{0};
  for (std::size_t k = 1; k < Voulues; ++k) {
    const std::size_t saut = Contenu.find('\n', std::max(bornes.back(), Utile * k / Voulues));
    if (saut == std::string_view::npos || saut + 1 >= Utile) break;
    bornes.push_back(saut + 1);
  }
  bornes.push_back(Utile);
  return bornes;
}

// The entries given back, to each part after the first about as many as it
// will read (by the last window's entries per byte); more than a few
// windows' are let go.
void RemiseEntrees(TLecteursCsv& Lecteurs, const std::vector<std::size_t>& Bornes,
                   TLectureImport& Lecture) {
  const std::size_t nombre = Bornes.size() - 1;
  for (std::size_t k = 1; k < nombre; ++k) {
    std::vector<std::vector<TEntreeImport>>& libres = Lecteurs.Parts[k - 1]->Lecture.Libres;
    std::erase_if(libres, [](const std::vector<TEntreeImport>& lot) { return lot.empty(); });
    const auto besoin = static_cast<std::size_t>(static_cast<double>(Bornes[k + 1] - Bornes[k]) *
                                                 Lecteurs.EntreesParOctet * 1.25);
    std::size_t stock = 0;
    for (const std::vector<TEntreeImport>& lot : libres) stock += lot.size();
    while (stock < besoin && !Lecture.Libres.empty()) {
      stock += Lecture.Libres.back().size();
      libres.push_back(std::move(Lecture.Libres.back()));
      Lecture.Libres.pop_back();
    }
  }
  if (Lecture.Libres.size() > 4 * nombre) Lecture.Libres.resize(4 * nombre);
}

}  // namespace

std::size_t SuiteCsvParties(TLecteursCsv& Lecteurs, TEtatCsv& Etat, std::string_view Contenu,
                            TLectureImport& Lecture, const TOptionsImport& Options,
                            const std::function<void(TLectureImport&)>& Remise) {
  // The parts end at line ends; what follows the last is read here after them.
  const std::size_t derniere = Contenu.rfind('\n');
  const std::size_t utile = derniere == std::string_view::npos ? 0 : derniere + 1;
  const std::size_t taille = std::max<std::size_t>(Options.PartMin, 1);
  // Twice as many parts as threads, so that the first ones free take more.
  const std::size_t voulues = std::min(2 * (Lecteurs.Nombre() + 1), utile / taille);
  if (!Etat.EnTeteLu || voulues < 2) return SuiteCsv(Etat, Contenu, false, Lecture, Options);
  const std::vector<std::size_t> bornes = BornesParties(Contenu, utile, voulues);
  const std::size_t nombre = bornes.size() - 1;
  while (Lecteurs.Parts.size() + 1 < nombre) Lecteurs.Parts.push_back(std::make_unique<TPartCsv>());
  RemiseEntrees(Lecteurs, bornes, Lecture);
  for (std::size_t k = 1; k < nombre; ++k) {
    TPartCsv& part = *Lecteurs.Parts[k - 1];
    part.Octets = Contenu.substr(bornes[k], bornes[k + 1] - bornes[k]);
    part.Etat.EnTeteLu = true;
    part.Etat.Separateur = Etat.Separateur;
    part.Etat.Colonnes = Etat.Colonnes;
  }
  Lecteurs.Premiere.store(0, std::memory_order_relaxed);
  for (std::size_t k = 1; k < nombre; ++k)
    Lecteurs.Parts[k - 1]->Lignes.store(TPartCsv::Inconnu, std::memory_order_relaxed);
  Lecteurs.Debut(nombre - 1, Options);
  // The line where the second part begins, if one begins there: the line
  // this reading stands at, and the first part's line ends.
  Lecteurs.Premiere.store(Etat.Ligne + NombreLignes(Contenu.substr(0, bornes[1])),
                          std::memory_order_release);
  // Each part taken as soon as it is read (the parts none has taken yet
  // read here meanwhile), while the threads read those after it.
  std::size_t pris = 0, entrees = 0;
  try {
    pris = SuiteCsv(Etat, Contenu.substr(0, bornes[1]), false, Lecture, Options);
    if (Remise) Remise(Lecture);
    for (std::size_t k = 1; k < nombre && pris == bornes[k]; ++k) {
      if (!Lecteurs.AttentePart(k - 1)) break;
      TPartCsv& part = *Lecteurs.Parts[k - 1];
      if (Etat.Phase == TPhaseCsv::Ligne && part.Pris == part.Octets.size()) {
        // It began a line, as it was read: its findings and its state are the input's.
        entrees += part.Lecture.Entrees.size();
        PrisePart(part, Lecture);
        std::swap(Etat, part.Etat);
        pris = bornes[k + 1];
      } else {
        Lecture.Libres.push_back(std::move(part.Lecture.Entrees));
        part.Lecture.Entrees.clear();
        pris = bornes[k] + SuiteCsv(Etat, part.Octets, false, Lecture, Options);
      }
      if (Remise) Remise(Lecture);
    }
  } catch (...) {
    Lecteurs.Attente();
    throw;
  }
  Lecteurs.Attente();
  if (pris > bornes[1] && entrees > 0)
    Lecteurs.EntreesParOctet = static_cast<double>(entrees) / static_cast<double>(pris - bornes[1]);
  if (pris != utile) return pris;
  return utile + SuiteCsv(Etat, Contenu.substr(utile), false, Lecture, Options);
}
