// The help texts of citations-outil, written from the command table.
#pragma once

#include <string>

#include "outil/table.hpp"

// One way of calling a command, as one line: "chercher [--clef MOT] ... MOT...".
std::string Synopsis(const TCommandeOutil& Commande, const TForme& Forme);

// The usage of every command (citations-outil --aide), each line ending with a line end.
std::string TexteUsage();

// One command's usage and options (citations-outil COMMANDE --aide).
std::string AideCommande(const TCommandeOutil& Commande);
