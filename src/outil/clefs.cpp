// clefs: every keyword of the collection with the number of quotations that carry it.
#include "outil/commandes.hpp"

int Clefs(TContexte& Contexte) {
  return Contexte.Echec("la commande clefs n'est pas encore disponible");
}
