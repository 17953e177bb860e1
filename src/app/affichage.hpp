// Display of one quotation and the browser over the collection.
#pragma once

#include "collection/citation.hpp"

// Writes Citation (non-null) as four lines.
void AffichageCitation(PCitation Citation);

// Browses from the first quotation until (Q); at once for an empty list.
void AffichageListeCitations(PCitation TeteListe, PCitation QueueListe);
