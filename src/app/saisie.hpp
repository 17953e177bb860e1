// Entry of a new quotation, field by field.
#pragma once

#include "collection/citation.hpp"

void AjoutCitation(PCitation& TeteListe, PCitation& QueueListe);
