#include "outil/recueil.hpp"

// Waits for the path-based load and save of the data file code.
TLectureRecueil LectureRecueil(const std::string&, TRecueil&) {
  return {};
}

TEcritureRecueil EcritureRecueil(const std::string&, TRecueil&) {
  return {TEcritureRecueil::Echec, "indisponible"};
}
