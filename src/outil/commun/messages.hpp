// How citations-outil speaks on standard error: the prefix of its messages,
// the lists of faults, the exit statuses, the counts of quotations in words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/quotes.hpp"  // every command quotes words the same way
#include "outil/formats/formulaire.hpp"

inline constexpr int StatutSucces = 0;
inline constexpr int StatutEchec = 1;
inline constexpr int StatutUsage = 2;

// Every message on standard error begins with it, as French sets a colon.
inline constexpr std::string_view PrefixeMessage = "citations-outil : ";

// One line on standard error: the prefix, the message, a line end.
void MessageErreur(std::string_view Message) noexcept;

// The line that tells of a journal found at the names of the collection at
// Chemin that was not its own, and was removed; nothing when Journal is empty.
void MessageJournalEcarte(const std::string& Chemin, const std::string& Journal) noexcept;

// The faults on standard error, one a line after "Source, " (20 at most, then
// how many more).
void MessagesDefauts(std::string_view Source, std::span<const TDefautSaisie> Defauts);
// The same when only the first ones are held: Nombre in all.
void MessagesDefauts(std::string_view Source, std::span<const TDefautSaisie> Defauts,
                     std::size_t Nombre);

// "1 citation ajoutée", "3 citations ajoutées" from "ajouté"; no participle: "3 citations".
std::string NombreCitations(std::int64_t Nombre, std::string_view Participe);

// A usage error on standard error: the message, then where the usage is
// (the command's own --aide, or the general one when Commande is empty).
void MessageUsage(std::string_view Message, std::string_view Commande) noexcept;
