// A Kobo reader's database made by a test with SQLite: its two tables as the
// device creates them (the columns read and some of those around them).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

struct BaseKobo {
  sqlite3* db = nullptr;
  explicit BaseKobo(const std::filesystem::path& chemin) {
    if (sqlite3_open(chemin.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  BaseKobo(const BaseKobo&) = delete;
  BaseKobo& operator=(const BaseKobo&) = delete;
  ~BaseKobo() { sqlite3_close(db); }
  void Sql(const std::string& sql) {
    char* erreur = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erreur) != SQLITE_OK) {
      const std::string message = erreur != nullptr ? erreur : "?";
      sqlite3_free(erreur);
      throw std::runtime_error(message + " : " + sql);
    }
  }
};

inline const std::string kTablesKobo =
    "CREATE TABLE content (ContentID TEXT NOT NULL, ContentType TEXT NOT NULL, MimeType TEXT NOT "
    "NULL, BookID TEXT, BookTitle TEXT, ImageId TEXT, Title TEXT COLLATE NOCASE, Attribution "
    "TEXT COLLATE NOCASE, Description TEXT, DateCreated TEXT, ___PercentRead INTEGER, "
    "ReadStatus INTEGER, PRIMARY KEY (ContentID));"
    "CREATE TABLE Bookmark (BookmarkID TEXT NOT NULL, VolumeID TEXT NOT NULL, ContentID TEXT NOT "
    "NULL, StartContainerPath TEXT NOT NULL, StartContainerChildIndex INTEGER NOT NULL, "
    "StartOffset INTEGER NOT NULL, EndContainerPath TEXT NOT NULL, EndContainerChildIndex "
    "INTEGER NOT NULL, EndOffset INTEGER NOT NULL, Text TEXT, Annotation TEXT, "
    "ExtraAnnotationData BLOB, DateCreated TEXT, ChapterProgress REAL NOT NULL DEFAULT 0, Hidden "
    "BOOL NOT NULL DEFAULT 0, Version TEXT, DateModified TEXT, Creator TEXT, UUID TEXT, UserID "
    "TEXT, SyncTime TEXT, Published BIT DEFAULT false, ContextString TEXT, Type TEXT, PRIMARY "
    "KEY (BookmarkID));";

inline const std::string kLivresKobo =
    "INSERT INTO content (ContentID, ContentType, MimeType, Title, Attribution) VALUES "
    "('file:///mnt/onboard/camus.epub', 6, 'application/epub+zip', 'L''Étranger', 'Camus, "
    "Albert'),"
    "('file:///mnt/onboard/camus.epub#(1)ch1.html', 9, 'application/xhtml+xml', 'Partie 1', ''),"
    "('file:///mnt/onboard/pascal.epub', 6, 'application/epub+zip', 'Pensées', 'Blaise Pascal');";

// A row of Bookmark: its book, its text and note (NULL when empty), its kind.
inline std::string SignetKobo(int numero, const std::string& livre, const std::string& texte,
                              const std::string& note, const std::string& genre) {
  auto valeur = [](const std::string& v) {
    if (v.empty()) return std::string("NULL");
    std::string sql = "'";
    for (const char c : v) sql += c == '\'' ? std::string("''") : std::string(1, c);
    return sql + "'";
  };
  return "INSERT INTO Bookmark (BookmarkID, VolumeID, ContentID, StartContainerPath, "
         "StartContainerChildIndex, StartOffset, EndContainerPath, EndContainerChildIndex, "
         "EndOffset, Text, Annotation, DateCreated, Type) VALUES ('id" +
         std::to_string(numero) + "', 'file:///mnt/onboard/" + livre +
         ".epub', 'file:///mnt/onboard/" + livre +
         ".epub#(1)ch1.html', 'span#kobo\\.1\\.1', 0, 0, "
         "'span#kobo\\.1\\.2', 0, 10, " +
         valeur(texte) + ", " + valeur(note) + ", '2024-01-0" + std::to_string(numero) +
         "T10:00:00.000', '" + genre + "');";
}
