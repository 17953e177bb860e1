#include "app/affichage.hpp"

void AffichageCitation(PCitation) {}

void AffichageListeCitations(PCitation, PCitation) {}
