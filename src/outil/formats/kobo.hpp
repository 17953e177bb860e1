// The database of the other common e-reader (.kobo/KoboReader.sqlite): its
// table Bookmark holds each highlight's text and note, its table content
// each book's title and author.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "outil/formats/lecture.hpp"

// The URI that opens Chemin read-only and immutable: SQLite then neither
// writes, nor locks, nor looks for a journal, so that a mounted reader's
// files are left exactly as they are.
std::string UriLectureSeule(std::string_view Chemin);

// Reads the highlights of the database at Chemin into Lecture, one row at a
// time; Vidage sees Lecture every so many rows and may take its Entrees and
// Defauts away, as for LectureImportFlux. A file that is no database, or a
// database without the reader's tables, is refused: Lecture holds Refus alone.
// A fault's line is the highlight's row, from 1, in the order of the table.
void LectureKobo(const std::string& Chemin, const TOptionsImport& Options, TLectureImport& Lecture,
                 const std::function<void(TLectureImport&)>& Vidage);
