#pragma once

#include <cstddef>
#include <optional>
#include <string>

/// Draws the title, the contact count `dim` and the ten menu lines, then reads one key and
/// returns it. Throws FineSessione (terminale.h) when input has ended or the program is asked
/// to stop.
char menu(std::size_t dim);

/// The whole life of the program: owns the address book, opens `rubrica` first when given
/// (as 'n' does once the name is typed), draws the menu, runs the command of each key until
/// 'e', then offers to save unsaved changes. Returns the exit status, and throws nothing: 0
/// on 'e'; when the session is cut short (end of input or memory running out 1, a signal
/// 128 + n) unsaved changes go to an emergency copy first.
int cicloPrincipale(const std::optional<std::string>& rubrica = std::nullopt);
