// The commands of citations-outil, one function each; outil.cpp dispatches
// to them from the table of its own.
#pragma once

#include "outil/contexte.hpp"

int Chercher(TContexte& Contexte);   // chercher.cpp
int Hasard(TContexte& Contexte);     // hasard.cpp
int Exporter(TContexte& Contexte);   // exporter.cpp
int Importer(TContexte& Contexte);   // importer.cpp
int Clefs(TContexte& Contexte);      // clefs.cpp
int Verifier(TContexte& Contexte);   // verifier.cpp
int Ajouter(TContexte& Contexte);    // ajout.cpp
int Afficher(TContexte& Contexte);   // affichage_numeros.cpp
int Modifier(TContexte& Contexte);   // modification.cpp
int Supprimer(TContexte& Contexte);  // suppression.cpp
int Doublons(TContexte& Contexte);   // doublons.cpp
int Fusionner(TContexte& Contexte);  // fusionner.cpp
int ConfigGit(TContexte& Contexte);  // config_git.cpp
