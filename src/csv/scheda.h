#pragma once

// What the readers of address files share: one record's values gathered, then turned into a
// contact by one rule.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vcard/vcard.h"

/// How a telephone or e-mail ranks when a record has several: the lowest wins, and among
/// equals the first.
enum class Rango { Cellulare, Principale, Altro, Fax };

/// A telephone or an e-mail a record offers.
struct Candidato {
    std::string valore;
    Rango rango;
};

/// The values a reader took from one record, each already a book field (campoRubrica, no
/// blanks around it; empty when the record has none).
struct SchedaLetta {
    std::string nome;
    std::string cognome;
    std::string nomeIntero;      // the name in one piece, split when there is no other
    std::string organizzazione;  // the surname of a record with no name at all
    std::string soprannome;      // the first name of a record with no name nor organisation
    std::vector<Candidato> telefoni;
    std::vector<Candidato> email;
};

/// Appends `valore` to `candidati` ranked `rango` unless it is empty; throws std::bad_alloc
/// when memory runs out.
void proponi(std::vector<Candidato>& candidati, std::string valore, Rango rango);

/// Every value of `candidati` as one telephone field: the best (the first of the lowest
/// rank) first, then the others in their order, each number once (unisciNumeri); empty when
/// there is none. Throws std::bad_alloc when memory runs out.
std::string campoTelefoni(const std::vector<Candidato>& candidati);

/// The same for e-mails: one e-mail field, each address once (unisciIndirizzi).
std::string campoEmail(const std::vector<Candidato>& candidati);

/// Appends the contact of `scheda` to `schede`, or counts it among those without data: with
/// no first name nor surname, the name in one piece split by dividiNomeVisualizzato (unless
/// it only repeats the telephone or the e-mail), else the organisation as the surname, else
/// the nickname as the first name; every telephone and e-mail goes into its field
/// (campoTelefoni, campoEmail). Throws std::bad_alloc when memory runs out.
void aggiungiScheda(SchedaLetta scheda, SchedeVCard& schede);

/// Takes the first line off `testo` and returns it without its line end (LF or CR LF), the
/// whole of `testo` when it has no LF; `aCapo` says whether the line had one. Never fails.
std::string_view staccaLinea(std::string_view& testo, bool& aCapo);

/// The same, for a reader that does not ask whether the line had its line end.
std::string_view staccaLinea(std::string_view& testo);

/// `testo` without the blanks (space, tab) around it; never fails.
std::string_view senzaBlank(std::string_view testo);

/// `valore` made a book field (campoRubrica) without the blanks around it; throws
/// std::bad_alloc when memory runs out.
std::string campoLetto(std::string_view valore);

/// The text of a reader's error on the line `numero`: "riga N: problema". Throws
/// std::bad_alloc when memory runs out.
std::string erroreRiga(std::size_t numero, std::string_view problema);

/// Appends the contacts of `lette` to those of `schede` and adds its counts to `schede`'s;
/// throws std::bad_alloc when memory runs out, `schede` then unchanged.
void accoda(SchedeVCard lette, SchedeVCard& schede);
