// What the strict reading of the data file found, in words.
#pragma once

#include <cstdint>
#include <string>

#include "outil/recueil.hpp"

// One line (without its line end) for a file that could not be loaded whole:
// locked, unreadable or damaged, with where.
std::string DescriptionLecture(const std::string& Chemin, const TLectureRecueil& Lecture);

// The verdict of verifier, one line without its line end; Complets is the
// number of quotations read whole.
std::string DescriptionVerification(const std::string& Chemin, const TLectureRecueil& Lecture,
                                    std::int32_t Complets);
