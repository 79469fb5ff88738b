#pragma once

// A message's mailboxes as the book's contacts: the contact each one makes, and which of them
// the book already holds.

#include <set>
#include <string>

#include "contact/contatto.h"
#include "contact/elenco.h"
#include "posta/intestazioni.h"

/// The contact `casella` makes: its display name split by dividiNomeVisualizzato (with none,
/// or one that cleaning leaves empty, the address's local part is the first name), no
/// telephone, the address as its e-mail; every field made one the book can hold
/// (campoRubrica) without blanks around it. Throws std::bad_alloc when memory runs out.
Contatto contattoDaCasella(const Casella& casella);

/// The keys (chiaveIndirizzo) of every address in the e-mail fields of `elenco`, as
/// indirizziDelCampo finds them, each perhaps written "Nome <indirizzo>". Throws
/// std::bad_alloc when memory runs out.
std::set<std::string> indirizziNoti(const VetC& elenco);
