#include "outil/formats/kobo.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "console/utf8.hpp"
#include "outil/formats/lecture_commune.hpp"
#include "outil/formats/surlignement.hpp"

namespace {

// Rows read between two calls of Vidage.
constexpr std::size_t RangsParVidage = 1024;

struct TBase {
  sqlite3* Base = nullptr;
  TBase() = default;
  TBase(const TBase&) = delete;
  TBase& operator=(const TBase&) = delete;
  ~TBase() { sqlite3_close(Base); }
};

struct TRequete {
  sqlite3_stmt* Requete = nullptr;
  TRequete() = default;
  TRequete(const TRequete&) = delete;
  TRequete& operator=(const TRequete&) = delete;
  ~TRequete() { sqlite3_finalize(Requete); }
};

std::string Minuscules(std::string_view mot) {
  std::string sortie(mot);
  for (char& c : sortie)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return sortie;
}

// Why SQLite could not do what it was asked, in the program's words where
// the reason is the file's.
std::string RaisonSqlite(sqlite3* base, int code) {
  if (code == SQLITE_NOTADB)
    return "ce n'est pas une base SQLite (celle d'une liseuse Kobo est .kobo/KoboReader.sqlite)";
  return std::string("la base ne peut pas être lue : ") + sqlite3_errmsg(base);
}

// The names of a table's columns in lower case, or nothing when the table is
// not there; Raison says why the database could not be asked.
std::optional<std::set<std::string>> Colonnes(sqlite3* base, const char* table,
                                              std::string& raison) {
  TRequete requete;
  int code = sqlite3_prepare_v2(base,
                                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                                "COLLATE NOCASE",
                                -1, &requete.Requete, nullptr);
  if (code == SQLITE_OK) code = sqlite3_bind_text(requete.Requete, 1, table, -1, SQLITE_STATIC);
  if (code == SQLITE_OK) code = sqlite3_step(requete.Requete);
  if (code == SQLITE_DONE) return std::nullopt;
  if (code != SQLITE_ROW) {
    raison = RaisonSqlite(base, code);
    return std::nullopt;
  }
  TRequete colonnes;
  code = sqlite3_prepare_v2(base, "SELECT name FROM pragma_table_info(?1)", -1, &colonnes.Requete,
                            nullptr);
  if (code == SQLITE_OK) code = sqlite3_bind_text(colonnes.Requete, 1, table, -1, SQLITE_STATIC);
  std::set<std::string> noms;
  while (code == SQLITE_OK || code == SQLITE_ROW) {
    code = sqlite3_step(colonnes.Requete);
    if (code == SQLITE_ROW)
      noms.insert(
          Minuscules(reinterpret_cast<const char*>(sqlite3_column_text(colonnes.Requete, 0))));
  }
  if (code != SQLITE_DONE) {
    raison = RaisonSqlite(base, code);
    return std::nullopt;
  }
  return noms;
}

// One column of the row as bytes; a NULL reads as empty.
std::string_view Valeur(sqlite3_stmt* requete, int colonne) {
  const auto* octets = reinterpret_cast<const char*>(sqlite3_column_text(requete, colonne));
  if (octets == nullptr) return {};
  return {octets, static_cast<std::size_t>(sqlite3_column_bytes(requete, colonne))};
}

// The query of every highlight with its book, from the columns there are;
// the reason the database is not the reader's when it lacks one it needs.
std::optional<std::string> Requete(sqlite3* base, std::string& sql) {
  std::string raison;
  const auto signets = Colonnes(base, "Bookmark", raison);
  if (!raison.empty()) return raison;
  const auto contenus = Colonnes(base, "content", raison);
  if (!raison.empty()) return raison;
  if (!signets || !contenus) {
    return std::string("ce n'est pas la base d'une liseuse Kobo : elle n'a pas de table ") +
           (!signets && !contenus ? "Bookmark ni de table content"
            : !signets            ? "Bookmark"
                                  : "content");
  }
  for (const auto& [table, colonnes, nom] :
       {std::tuple{"Bookmark", &*signets, "VolumeID"}, std::tuple{"Bookmark", &*signets, "Text"},
        std::tuple{"content", &*contenus, "ContentID"},
        std::tuple{"content", &*contenus, "Title"}}) {
    if (colonnes->count(Minuscules(nom)) == 0) {
      return std::string("ce n'est pas la base d'une liseuse Kobo : sa table ") + table +
             " n'a pas de colonne " + nom;
    }
  }
  // Older firmware has neither a note nor a kind on its rows.
  auto ou = [](const std::set<std::string>& colonnes, const char* nom, const char* prefixe) {
    return colonnes.count(Minuscules(nom)) != 0 ? std::string(prefixe) + nom : std::string("NULL");
  };
  // A book is one row of content; its chapters have ContentIDs of their own.
  sql = "SELECT b.Text, " + ou(*signets, "Annotation", "b.") + ", " + ou(*signets, "Type", "b.") +
        ", c.Title, " + ou(*contenus, "Attribution", "c.") +
        " FROM Bookmark AS b LEFT JOIN content AS c ON c.rowid = "
        "(SELECT rowid FROM content WHERE ContentID = b.VolumeID LIMIT 1) ORDER BY b.rowid";
  return std::nullopt;
}

// A field that is not UTF-8: the fault names its first faulty byte.
bool Utf8(TVerificationEntree& verification, std::size_t rang, std::string_view champ,
          std::string_view valeur) {
  const std::size_t valide = ValidUtf8Length(valeur);
  if (valide == valeur.size()) return true;
  verification.Defaut(rang, champ,
                      "ce n'est pas de l'UTF-8 (octet " + std::to_string(valide + 1) + ")");
  return false;
}

void Refus(TLectureImport& lecture, std::string raison) {
  lecture = TLectureImport{};
  lecture.Refus = TDefautImport{1, "", std::move(raison)};
}

}  // namespace

std::string UriLectureSeule(std::string_view Chemin) {
  static constexpr char Chiffres[] = "0123456789ABCDEF";
  // "file:///a/b" for an absolute path (no authority), "file:a/b" else.
  std::string uri = Chemin.starts_with('/') ? "file://" : "file:";
  for (const char c : Chemin) {
    const auto octet = static_cast<unsigned char>(c);
    const bool garde = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (garde) {
      uri += c;
    } else {
      uri += '%';
      uri += Chiffres[octet >> 4];
      uri += Chiffres[octet & 0xF];
    }
  }
  return uri + "?mode=ro&immutable=1";
}

void LectureKobo(const std::string& Chemin, const TOptionsImport& Options, TLectureImport& Lecture,
                 const std::function<void(TLectureImport&)>& Vidage) {
  TBase base;
  int code = sqlite3_open_v2(UriLectureSeule(Chemin).c_str(), &base.Base,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (code != SQLITE_OK) return Refus(Lecture, RaisonSqlite(base.Base, code));
  std::string sql;
  if (auto raison = Requete(base.Base, sql)) return Refus(Lecture, std::move(*raison));
  TRequete requete;
  code = sqlite3_prepare_v2(base.Base, sql.c_str(), -1, &requete.Requete, nullptr);
  if (code != SQLITE_OK) return Refus(Lecture, RaisonSqlite(base.Base, code));
  TVerificationEntree verification{Lecture, Options.Couper};
  std::size_t rang = 0;
  while ((code = sqlite3_step(requete.Requete)) == SQLITE_ROW) {
    ++rang;
    const std::string_view texte = SansEspaces(Valeur(requete.Requete, 0));
    const std::string_view note = Valeur(requete.Requete, 1);
    const std::string_view genre = Valeur(requete.Requete, 2);
    // A dog-ear marks a page; a drawing has no text either.
    if (genre == "dogear" || (Blanche(texte) && Blanche(note))) {
      ++Lecture.Signets;
    } else if (Blanche(texte)) {
      ++Lecture.NotesSeules;
    } else {
      const std::string_view titre = Valeur(requete.Requete, 3);
      const std::string_view auteur = Valeur(requete.Requete, 4);
      TSurlignement surlignement{
          rang, rang, std::string(texte), OpusLivre(titre, auteur), 0, std::string(note)};
      // Every field's fault is named, not only the first one's.
      bool sain = Utf8(verification, rang, "texte", surlignement.Texte);
      sain = Utf8(verification, rang, "opus", surlignement.Opus) && sain;
      sain = Utf8(verification, rang, "clefs", surlignement.Note) && sain;
      if (sain) {
        AjoutSurlignement(verification, std::move(surlignement), Options);
      } else {
        TEntreeImport fautive;
        fautive.Ligne = rang;
        verification.Fin(std::move(fautive));
      }
    }
    if (Vidage && rang % RangsParVidage == 0) Vidage(Lecture);
  }
  if (code != SQLITE_DONE) return Refus(Lecture, RaisonSqlite(base.Base, code));
  if (Vidage) Vidage(Lecture);
}
