#include "app/saisie.hpp"

void AjoutCitation(PCitation&, PCitation&) {}
