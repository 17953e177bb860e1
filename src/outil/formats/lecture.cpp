#include "outil/formats/lecture.hpp"

#include <iconv.h>
#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "console/utf8.hpp"
#include "outil/formats/csv.hpp"
#include "outil/formats/fortune.hpp"
#include "outil/formats/json.hpp"
#include "outil/formats/lecture_commune.hpp"
#include "outil/formats/liseuse.hpp"
#include "outil/formats/texte.hpp"

namespace {

// Where the next bytes of the input stand: its lines so far, and the bytes
// of the last since its line end, so that a byte of any window is placed in
// the whole input.
struct TPlaceEntree {
  std::size_t Lignes = 0;
  std::size_t Colonne = 0;

  void Avance(std::string_view octets) {
    const std::size_t derniere = octets.rfind('\n');
    Lignes += NombreLignes(octets);
    Colonne =
        derniere == std::string_view::npos ? Colonne + octets.size() : octets.size() - derniere - 1;
  }
  std::size_t Ligne(std::string_view octets, std::size_t position) const {
    const std::string_view avant = octets.substr(0, position);
    return Lignes + 1 + static_cast<std::size_t>(std::count(avant.begin(), avant.end(), '\n'));
  }
  // "octet 7 de la ligne, 0xE9": the fault's message begins with its line.
  std::string Description(std::string_view octets, std::size_t position) const {
    const std::size_t debut =
        position == 0 ? std::string_view::npos : octets.rfind('\n', position - 1);
    const std::size_t colonne =
        debut == std::string_view::npos ? Colonne + position + 1 : position - debut;
    return "octet " + std::to_string(colonne) + " de la ligne, " +
           Hexadecimal(static_cast<unsigned char>(octets[position]));
  }
};

// ValidUtf8Length of Octets, by simdjson's check of the same rules (no
// overlong form, no surrogate, nothing above U+10FFFF) as long as all is
// well; unless Fin, a character that the end of Octets cuts is not looked at.
std::size_t LongueurUtf8Valide(std::string_view octets, bool fin) {
  std::size_t coupe = octets.size();
  for (std::size_t k = octets.size(), recul = 0; !fin && k > 0 && recul < 3; ++recul) {
    const auto octet = static_cast<unsigned char>(octets[--k]);
    if ((octet & 0xC0) == 0x80) continue;
    const std::size_t longueur = octet >= 0xF0 ? 4 : octet >= 0xE0 ? 3 : octet >= 0xC0 ? 2 : 1;
    if (k + longueur > octets.size()) coupe = k;
    break;
  }
  if (simdjson::validate_utf8(octets.data(), coupe)) return coupe;
  return ValidUtf8Length(octets);
}

struct TConversion {
  iconv_t Descripteur = nullptr;
  bool Ouverte = false;
  TConversion() = default;
  TConversion(const TConversion&) = delete;
  TConversion& operator=(const TConversion&) = delete;
  ~TConversion() {
    if (Ouverte) iconv_close(Descripteur);
  }
};

// The reading of one input: the bytes not yet converted, the text not yet
// read, where they stand, and each format's state.
struct TFluxEntree {
  const TOptionsImport* Options = nullptr;
  std::string Brut;
  TPlaceEntree Place;  // of Brut's first byte
  std::string Texte;
  bool Debut = true;  // nothing converted yet: a byte order mark may come
  TConversion Conversion;
  TEtatCsv Csv;
  PLecteursCsv Lecteurs;  // started with the first window they can share
  bool LecteursEssayes = false;
  TEtatFortune Fortune;
  TEtatJson Json;
  TEtatTexte FormeTexte;
  TEtatLiseuse Liseuse;
};

// The bytes of Brut that can be converted now into Texte (all at the end of
// the input; else an UTF-8 character cut by the window waits for its end);
// the reason the input is not in its encoding, when it is not.
std::optional<TDefautImport> ConversionUtf8(TFluxEntree& flux, bool fin) {
  const TEncodageEntree encodage = flux.Options->Encodage;
  std::string_view brut = flux.Brut;
  std::size_t pris = brut.size();
  if (encodage == TEncodageEntree::Controle || encodage == TEncodageEntree::Utf8) {
    const std::size_t valide = LongueurUtf8Valide(brut, fin);
    if (valide < brut.size() && (fin || brut.size() - valide >= 4)) {
      std::string raison = "ce n'est pas de l'UTF-8 (" + flux.Place.Description(brut, valide) + ")";
      if (encodage == TEncodageEntree::Controle) {
        raison += " ; dites son encodage avec --encodage windows-1252 ou --encodage latin1";
      }
      return TDefautImport{flux.Place.Ligne(brut, valide), "", std::move(raison)};
    }
    pris = valide;
    if (flux.Texte.empty() && pris == brut.size()) {
      // The reader took all it was given before (as a CSV reader does): the
      // window becomes the text as it is, without a copy.
      flux.Place.Avance(brut);
      flux.Texte.swap(flux.Brut);
      flux.Brut.clear();
      pris = 0;
    } else {
      flux.Texte.append(brut.substr(0, pris));
    }
  } else {
    const char* source = encodage == TEncodageEntree::Windows1252 ? "WINDOWS-1252" : "ISO-8859-1";
    TConversion& conversion = flux.Conversion;
    if (!conversion.Ouverte) {
      conversion.Descripteur = iconv_open("UTF-8", source);
      // iconv_open says it failed with the address -1.
      conversion.Ouverte = reinterpret_cast<std::intptr_t>(conversion.Descripteur) != -1;
    }
    if (!conversion.Ouverte) {
      return TDefautImport{
          1, "",
          std::string("la conversion depuis ") + source + " n'est pas disponible sur ce système"};
    }
    // A byte of these sets is at most three bytes of UTF-8.
    const std::size_t avant = flux.Texte.size();
    flux.Texte.resize(avant + brut.size() * 3);
    char* entree = flux.Brut.data();
    std::size_t resteEntree = brut.size();
    char* sortie = flux.Texte.data() + avant;
    std::size_t resteSortie = brut.size() * 3;
    if (iconv(flux.Conversion.Descripteur, &entree, &resteEntree, &sortie, &resteSortie) ==
        static_cast<std::size_t>(-1)) {
      const std::size_t position = brut.size() - resteEntree;
      return TDefautImport{flux.Place.Ligne(brut, position), "",
                           "octet sans caractère en " + std::string(source) + " (" +
                               flux.Place.Description(brut, position) + ")"};
    }
    flux.Texte.resize(flux.Texte.size() - resteSortie);
  }
  if (pris > 0) {
    flux.Place.Avance(brut.substr(0, pris));
    flux.Brut.erase(0, pris);
  }
  // A spreadsheet or an editor may start its UTF-8 with a byte order mark.
  if (flux.Debut && (flux.Texte.size() >= 3 || fin)) {
    if (std::string_view(flux.Texte).starts_with("\xEF\xBB\xBF")) flux.Texte.erase(0, 3);
    flux.Debut = false;
  }
  return std::nullopt;
}

// The format's reading of what Texte holds; how many bytes it took. A CSV
// window is shared among threads where the options allow them, Vidage
// seeing each part's findings in turn.
std::size_t SuiteFormat(TFluxEntree& flux, bool fin, TLectureImport& lecture,
                        const std::function<void(TLectureImport&)>& vidage) {
  if (flux.Debut) return 0;
  const TOptionsImport& options = *flux.Options;
  const std::string_view texte = flux.Texte;
  switch (options.Format) {
    case TFormatImport::Csv:
      if (!fin && flux.Csv.EnTeteLu && options.FilsLecture > 0 &&
          texte.size() >= 2 * options.PartMin) {
        if (!flux.LecteursEssayes) {
          flux.LecteursEssayes = true;
          flux.Lecteurs = LecteursCsv(options.FilsLecture);
        }
        if (flux.Lecteurs)
          return SuiteCsvParties(*flux.Lecteurs, flux.Csv, texte, lecture, options, vidage);
      }
      return SuiteCsv(flux.Csv, texte, fin, lecture, options);
    case TFormatImport::Fortune:
      return SuiteFortune(flux.Fortune, texte, fin, lecture, options.Couper);
    case TFormatImport::Json:
      return SuiteJson(flux.Json, texte, fin, lecture, options.Couper);
    case TFormatImport::Texte:
      return SuiteTexte(flux.FormeTexte, texte, fin, lecture);
    case TFormatImport::Liseuse:
      return SuiteLiseuse(flux.Liseuse, texte, fin, lecture, options);
    case TFormatImport::Kobo:
      // A database is read from its file by LectureKobo, never as a stream.
      lecture.Refus = TDefautImport{1, "", "une base Kobo se lit dans son fichier, pas en flux"};
      return texte.size();
  }
  return texte.size();
}

// Fills Brut from the source until Voulus more bytes are there or the input
// ends; the errno of a failed read, else 0.
int Remplissage(const TSourceLecture& source, std::string& brut, std::size_t voulus, bool& fin) {
  const std::size_t but = brut.size() + voulus;
  while (brut.size() < but) {
    const std::size_t avant = brut.size();
    brut.resize(but);
    const std::ptrdiff_t lu = source(std::span<char>(brut.data() + avant, but - avant));
    brut.resize(avant + static_cast<std::size_t>(std::max<std::ptrdiff_t>(lu, 0)));
    if (lu < 0) return errno;
    if (lu == 0) {
      fin = true;
      return 0;
    }
  }
  return 0;
}

}  // namespace

bool CoupeUtf8(std::string& Texte, std::size_t Taille) {
  if (Texte.size() <= Taille) return false;
  std::size_t fin = Taille;
  while (fin > 0 && IsContinuationByte(Texte[fin])) --fin;
  Texte.resize(fin);
  return true;
}

std::optional<TDefautImport> RefusBinaire(std::string_view Contenu) {
  // strfile's header: a version of 1 or 2 in a big-endian word, the
  // delimiter padded by three zero bytes after five words.
  const std::string_view zeros("\0\0\0", 3);
  if (Contenu.size() >= 24 && Contenu.substr(0, 3) == zeros &&
      (Contenu[3] == 1 || Contenu[3] == 2) && Contenu.substr(21, 3) == zeros) {
    return TDefautImport{1, "",
                         "c'est l'index qu'écrit strfile (un fichier binaire), pas des "
                         "citations ; importez le fichier fortune dont il est l'index, du même "
                         "nom sans .dat"};
  }
  // A text may hold a stray zero byte, which its entry's fault names; a
  // binary file holds them everywhere.
  const std::string_view debut = Contenu.substr(0, TailleExamenBinaire);
  if (std::count(debut.begin(), debut.end(), '\0') >= 3) {
    return TDefautImport{1, "",
                         "c'est un fichier binaire (il contient des octets nuls), pas un texte de "
                         "citations"};
  }
  return std::nullopt;
}

int LectureImportFlux(const TSourceLecture& Source, const TOptionsImport& Options,
                      std::size_t Fenetre, TLectureImport& Lecture,
                      const std::function<void(TLectureImport&)>& Vidage) {
  TFluxEntree flux;
  flux.Options = &Options;
  bool fin = false;
  // The first bytes tell a binary file, whatever the window.
  if (const int erreur =
          Remplissage(Source, flux.Brut, std::max(Fenetre, TailleExamenBinaire), fin))
    return erreur;
  if (auto refus = RefusBinaire(flux.Brut)) {
    Lecture = TLectureImport{};
    Lecture.Refus = std::move(refus);
    return 0;
  }
  // A refusal of the format leaves the rest to be checked for its encoding
  // alone, which comes first.
  std::optional<TDefautImport> refusFormat;
  for (;;) {
    if (auto refus = ConversionUtf8(flux, fin)) {
      Lecture = TLectureImport{};
      Lecture.Refus = std::move(refus);
      return 0;
    }
    if (!refusFormat) {
      const std::size_t pris = SuiteFormat(flux, fin, Lecture, Vidage);
      flux.Texte.erase(0, pris);
      if (Lecture.Refus) {
        refusFormat = std::move(Lecture.Refus);
        Lecture = TLectureImport{};
      }
      if (Vidage && !refusFormat) Vidage(Lecture);
    }
    if (refusFormat) flux.Texte.clear();
    if (fin) break;
    // An entry longer than the window: as much again as it holds, so that
    // reading it over from its start costs no more than reading it once.
    const std::size_t voulus = std::max(Fenetre, flux.Texte.size());
    if (const int erreur = Remplissage(Source, flux.Brut, voulus, fin)) return erreur;
  }
  if (refusFormat) {
    Lecture = TLectureImport{};
    Lecture.Refus = std::move(refusFormat);
  }
  return 0;
}

TLectureImport LectureImport(std::string_view Contenu, const TOptionsImport& Options) {
  TLectureImport lecture;
  // One window for the whole: the source gives it, then its end.
  (void)LectureImportFlux(
      [&Contenu](std::span<char> tampon) {
        const std::size_t n = std::min(tampon.size(), Contenu.size());
        std::copy_n(Contenu.data(), n, tampon.data());
        Contenu.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
      },
      Options, Contenu.size() + 1, lecture, {});
  return lecture;
}
