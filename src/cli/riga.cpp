/*
 * Turns the program's arguments into one action and its exit status. leggiArgomenti fills a
 * Richiesta from the option table and checks the operand count against the form of the chosen
 * mode; rigaDiComando then starts the menu or calls the function for that mode. Search, mail query
 * and export first load the book into a local list, then send their result to standard output or,
 * for an export, to a file. Problems go to standard error, and the loaded book is not written
 * back.
 */
#include "cli/riga.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>

#include "commands/comandi.h"
#include "console/console.h"
#include "console/menu.h"
#include "console/terminale.h"
#include "contact/elenco.h"
#include "export/esporta.h"
#include "storage/disco.h"
#include "storage/rubrica.h"

namespace {

using Modo = Richiesta::Modo;

// A row of the option table. The views point at string literals, so they stay valid for the whole
// run.
struct Opzione {
    std::string_view lunga;
    std::string_view corta;  // empty: none
    Modo modo;
    bool conValore;  // takes the next argument as its value, whatever it looks like
};

// Searched from the top by leggiArgomenti, which keeps a pointer to the chosen row. A new option
// needs a row here, a case in forma and one in rigaDiComando, and its lines in testoAiuto.
constexpr Opzione opzioni[] = {
    {"--help", "-h", Modo::Aiuto, false},   {"--version", "-V", Modo::Versione, false},
    {"--esporta", "", Modo::Esporta, true}, {"--cerca", "", Modo::Cerca, true},
    {"--mutt", "", Modo::Mutt, true},
};

// The operands each form takes, at least and at most, and how they are named in an error.
struct Forma {
    std::size_t minimo;
    std::size_t massimo;
    const char* uso;
};

// Gives the operand limits for a mode. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a mode added without a form.
Forma forma(Modo modo) {
    switch (modo) {
        case Modo::Menu:
            return {0, 1, "rubrica [RUBRICA]"};
        case Modo::Aiuto:
            return {0, 0, "rubrica --help"};
        case Modo::Versione:
            return {0, 0, "rubrica --version"};
        case Modo::Esporta:
            // The format is the option's value and not an operand: "--esporta csv r f" counts two,
            // the book and the destination.
            return {1, 2, "rubrica --esporta csv|xml RUBRICA [FILE]"};
        case Modo::Cerca:
            return {1, 1, "rubrica --cerca TESTO RUBRICA"};
        case Modo::Mutt:
            return {1, 1, "rubrica --mutt TESTO RUBRICA"};
    }
    return {0, 0, ""};
}

void segnala(const std::string& nome, std::string_view problema) {
    std::cerr << "rubrica: '" << nome << "': " << problema << '\n';
}

// Loads the book `nome` into the empty list `elenco` without showing it. False when it
// cannot be read or is incompatible, reported.
bool caricaRubrica(const std::string& nome, VetC& elenco) {
    std::string contenuto;
    // The text is read whole before any parsing, so a failed read leaves `elenco` untouched.
    if (!leggiTutto(nome, contenuto)) {
        segnala(nome, "Errore durante l'apertura del file!!");
        return false;
    }
    if (!caricaTesto(contenuto, elenco, false)) {
        segnala(nome, testoNonCompatibile);
        return false;
    }
    return true;
}

// Writes `testo` to standard output; false, reported, when that fails.
bool stampa(std::string_view testo) {
    // Writes by length, so a zero byte in a contact would not cut the output short.
    std::cout.write(testo.data(), static_cast<std::streamsize>(testo.size()));
    // Output may still sit in the buffer, where a full disk or closed pipe does not show yet;
    // without the flush the test below could report success for text that was never written.
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "rubrica: errore di scrittura sullo standard output\n";
    return false;
}

int cerca(const Richiesta& richiesta) {
    const std::string& testo = richiesta.valore;
    VetC elenco;
    // Element 0 exists because the parser accepts this mode only with exactly one operand.
    if (!caricaRubrica(richiesta.file[0], elenco)) return 1;
    // As the 'c' command shows the matches, without its title, prompt and pause.
    const bool terminale = uscitaInterattiva();
    // The whole answer is gathered first, so there is one write and one place where it can fail.
    std::string uscita;
    std::size_t conto = 0;
    // prossimaCorrispondenza returns the list's size when nothing is left, which ends the loop.
    // With 7 contacts and matches at 2 and 5, the searches start from 0, 3 and 6 and return 2, 5
    // and 7.
    for (std::size_t i = prossimaCorrispondenza(elenco, 0, testo); i < elenco.size();
         i = prossimaCorrispondenza(elenco, i + 1, testo)) {
        const Contatto c = elenco[i];
        uscita += "\n\tn." + std::to_string(i) + testoSchermo(c, terminale) + '\n';
        ++conto;
    }
    // Printed for zero matches too; status 1 then comes with a count on standard output and no
    // message on standard error.
    uscita += "\n\tContatti trovati : " + std::to_string(conto) + '\n';
    if (!stampa(uscita)) return 1;
    return conto > 0 ? 0 : 1;
}

// Changes only A to Z, whatever the locale: 'Q' is 16 past 'A' and becomes 'q', while the bytes of
// accented UTF-8 letters pass through unchanged.
char minuscola(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `minuscolo`, already in lower case, occurs in `campo` ignoring the case of ASCII
// letters; other bytes compare exactly.
bool contieneSenzaMaiuscole(std::string_view campo, std::string_view minuscolo) {
    // Only the field's character is lowered, as std::search passes it first; a capital left in
    // `minuscolo` would never match. An empty `minuscolo` is found in a field with text but not in
    // an empty field.
    return std::search(campo.begin(), campo.end(), minuscolo.begin(), minuscolo.end(),
                       [](char a, char b) { return minuscola(a) == b; }) != campo.end();
}

// A field in a line of the mail clients' query format, where a tab separates the fields.
std::string senzaTab(std::string campo) {
    // One space for each tab, since a tab left in a name would push the later columns out of
    // place.
    std::replace(campo.begin(), campo.end(), '\t', ' ');
    return campo;
}

// Answers a mail client's query: a message line, then one line per address with e-mail, full name
// and telephone. Unlike cerca it ignores case, so it walks the list itself and does not use
// prossimaCorrispondenza.
int mutt(const Richiesta& richiesta) {
    VetC elenco;
    if (!caricaRubrica(richiesta.file[0], elenco)) return 1;
    // Lowered once here, as contieneSenzaMaiuscole requires.
    std::string minuscolo = richiesta.valore;
    std::transform(minuscolo.begin(), minuscolo.end(), minuscolo.begin(), minuscola);
    std::string righe;
    std::size_t conto = 0;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const Contatto c = elenco[i];
        // Each field is searched alone, so a text running across first name and surname, such as
        // "ada rossi" for Ada Rossi, does not match.
        if (!contieneSenzaMaiuscole(c.getCognome(), minuscolo) &&
            !contieneSenzaMaiuscole(c.getNome(), minuscolo) &&
            !contieneSenzaMaiuscole(c.getTelefono(), minuscolo) &&
            !contieneSenzaMaiuscole(c.getEmail(), minuscolo))
            continue;
        // Counted before the e-mail check: three matches with one lacking an address print
        // "Trovati 3 contatti" above two rows.
        ++conto;
        if (c.getEmail().empty()) continue;
        righe += senzaTab(c.getEmail()) + '\t' + senzaTab(c.getNome() + ' ' + c.getCognome()) +
                 '\t' + senzaTab(c.getTelefono()) + '\n';
    }
    // The message goes first because mutt reads results from the second line on.
    if (!stampa("Trovati " + std::to_string(conto) + " contatti\n" + righe)) return 1;
    return conto > 0 ? 0 : 1;
}

int esporta(const Richiesta& richiesta) {
    const std::vector<std::string>& file = richiesta.file;
    const std::string& nome = file[0];
    VetC elenco;
    // Loading comes before any output, so a book that cannot be read leaves an existing
    // destination as it was.
    if (!caricaRubrica(nome, elenco)) return 1;
    // The parser has already refused any format but "csv" and "xml", so not XML means CSV here.
    const bool xml = richiesta.valore == "xml";
    // Produces the export through whatever `pezzo` it is given, so standard output and file share
    // it. It captures locals by reference and must not outlive this call.
    const Produttore produttore = [&](const Pezzo& pezzo) {
        return xml ? scriviXML(elenco, pezzo) : scriviRubrica(elenco, pezzo);
    };
    const char* const errore =
        xml ? "errore durante la creazione del file XML" : "errore durante la creazione del file CSV";
    // The size is tested first, as file[1] exists only when a destination was given.
    if (file.size() == 1 || file[1] == "-") {
        if (scriviUscita(produttore)) return 0;
        std::cerr << "rubrica: " << errore << '\n';
        return 1;
    }
    const std::string& destinazione = file[1];
    // An export written over the book would lose it: the book is never changed here.
    if (destinazione == nome || stessoFile(destinazione, nome)) {
        segnala(destinazione, std::string(errore) + " (e' la rubrica stessa)");
        return 1;
    }
    // The destination is first handed over for writing here, after the check that it is not the
    // book.
    if (!sostituisciFile(destinazione, produttore)) {
        segnala(destinazione, errore);
        return 1;
    }
    return 0;
}

}  // namespace

// Reads the arguments left to right in one pass, then checks format and operand count. On false
// `richiesta` may be half filled, so it is meaningful only after true.
bool leggiArgomenti(const std::vector<std::string>& argomenti, Richiesta& richiesta,
                    std::string& errore) {
    // Clears what an earlier parse left, as operands are appended below.
    richiesta = Richiesta{};
    // Null until an option is met; still null at the end means the menu.
    const Opzione* scelta = nullptr;
    bool fineOpzioni = false;
    for (std::size_t i = 0; i < argomenti.size(); ++i) {
        const std::string& argomento = argomenti[i];
        // An empty argument and a lone "-" are operands by their length. Since `fineOpzioni` is
        // tested first, a second "--" is an operand too.
        if (fineOpzioni || argomento.size() < 2 || argomento[0] != '-') {
            richiesta.file.push_back(argomento);
            continue;
        }
        if (argomento == "--") {
            fineOpzioni = true;
            continue;
        }
        // Compares whole arguments, so "-hV" is not split into two options and "--cerca=x" is
        // unknown.
        const auto trovata =
            std::find_if(std::begin(opzioni), std::end(opzioni), [&](const Opzione& o) {
                return argomento == o.lunga || (!o.corta.empty() && argomento == o.corta);
            });
        if (trovata == std::end(opzioni)) {
            errore = "opzione sconosciuta '" + argomento + "'";
            return false;
        }
        // A second option is refused even when it repeats the first. The earlier one is named in
        // its long form: "-V -h" reports '-h' against '--version'.
        if (scelta != nullptr) {
            errore =
                "'" + argomento + "' non si usa insieme a '" + std::string(scelta->lunga) + "'";
            return false;
        }
        scelta = trovata;
        richiesta.modo = scelta->modo;
        if (!scelta->conValore) continue;
        if (i + 1 == argomenti.size()) {
            errore = "manca il valore di '" + argomento + "'";
            return false;
        }
        // Stepping `i` keeps the value from being read again as an option or operand: in "--mutt
        // -- r" the "--" becomes the text and the loop resumes at "r".
        richiesta.valore = argomenti[++i];
    }
    // Comes before the operand count, so "--esporta pdf" without a book reports the format.
    if (richiesta.modo == Modo::Esporta && richiesta.valore != "csv" && richiesta.valore != "xml") {
        errore = "formato sconosciuto '" + richiesta.valore + "' (csv o xml)";
        return false;
    }
    const Forma f = forma(richiesta.modo);
    if (richiesta.file.size() < f.minimo || richiesta.file.size() > f.massimo) {
        errore = std::string(richiesta.file.size() < f.minimo ? "troppo pochi" : "troppi") +
                 " argomenti: " + f.uso;
        return false;
    }
    return true;
}

// The usage lines repeat the texts in forma by hand, so a change in one must be made in the other.
std::string testoAiuto() {
    return "Uso: rubrica [RUBRICA]\n"
           "     rubrica --esporta csv|xml RUBRICA [FILE]\n"
           "     rubrica --cerca TESTO RUBRICA\n"
           "     rubrica --mutt TESTO RUBRICA\n"
           "     rubrica -h | --help\n"
           "     rubrica -V | --version\n"
           "\n"
           "Rubrica telefonica per la console. Senza argomenti apre il menu; con RUBRICA\n"
           "apre subito quel file, come il comando 'n' del menu.\n"
           "\n"
           "  --esporta csv|xml RUBRICA [FILE] scrive la rubrica nel formato scelto, su FILE\n"
           "                                   o sullo standard output (senza FILE o con \"-\")\n"
           "  --cerca TESTO RUBRICA            mostra i contatti che contengono TESTO, come 'c'\n"
           "  --mutt TESTO RUBRICA             ricerca per i client di posta (mutt, neomutt,\n"
           "                                   aerc), senza distinguere maiuscole e minuscole\n"
           "  -h, --help                       mostra questo aiuto\n"
           "  -V, --version                    mostra la versione\n"
           "  --                               fine delle opzioni (una rubrica di nome \"-x\")\n"
           "\n"
           "Stato d'uscita delle opzioni: 0 riuscito (per le ricerche: trovato qualcosa),\n"
           "1 errore o nessun contatto trovato, 2 uso sbagliato. Manuale: man rubrica.\n";
}

// Parses, then runs exactly one mode. Status 2 is given only for wrong usage; the option modes
// return 0 or 1, and the menu returns what cicloPrincipale does.
int rigaDiComando(const std::vector<std::string>& argomenti) {
    Richiesta richiesta;
    std::string errore;
    if (!leggiArgomenti(argomenti, richiesta, errore)) {
        std::cerr << "rubrica: " << errore << "; vedi 'rubrica --help'\n";
        return 2;
    }
    switch (richiesta.modo) {
        case Modo::Menu:
            // Called for the menu alone, before its loop starts; the other modes return without
            // it.
            usaUscitaDiretta();
            if (richiesta.file.empty()) return cicloPrincipale();
            return cicloPrincipale(richiesta.file[0]);
        case Modo::Aiuto:
            return stampa(testoAiuto()) ? 0 : 1;
        case Modo::Versione:
            // RUBRICA_VERSIONE has to be a string literal, since it is joined to its neighbours at
            // compile time.
            return stampa("rubrica " RUBRICA_VERSIONE "\n") ? 0 : 1;
        case Modo::Esporta:
            return esporta(richiesta);
        case Modo::Cerca:
            return cerca(richiesta);
        case Modo::Mutt:
            return mutt(richiesta);
    }
    return 1;
}
