#include "sync/piano.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "vcard/vcard.h"

namespace {

// Cuts at the first three ";" and takes the rest as the fourth field. The line must hold at least
// three: with none left, find gives npos, fine + 1 wraps to 0 and nothing is removed, so the
// remaining text would land in several fields.
Contatto contatto(std::string_view riga) {
    std::string campi[4];
    for (int k = 0; k < 3; ++k) {
        const std::size_t fine = riga.find(';');
        campi[k] = riga.substr(0, fine);
        riga.remove_prefix(fine + 1);
    }
    campi[3] = riga;
    return Contatto(campi[0], campi[1], campi[2], campi[3]);
}

// Lines keep the order given, without sorting, because the plan refers to book lines by index and
// pairs new lines in book order.
VetC rubrica(const std::vector<std::string>& righe) {
    VetC elenco;
    for (const std::string& r : righe) elenco.push_back(contatto(r));
    return elenco;
}

// A card on the server: its fields, and lines a phone keeps beside them.
struct Carta {
    std::string href;
    std::string etag;
    std::string testo;
};

Carta carta(std::string href, std::string etag, std::string_view riga, const char* altro = "") {
    std::string testo;
    aggiungiVCard(testo, contatto(riga), href, ValoriVCard::Interi);
    testo.insert(testo.find("END:VCARD"), altro);
    return {std::move(href), std::move(etag), std::move(testo)};
}

// A card as this program sends it now: a TEL per number, an EMAIL per address.
Carta cartaDivisa(std::string href, std::string etag, std::string_view riga, const char* altro = "") {
    std::string testo;
    aggiungiVCard(testo, contatto(riga), href, ValoriVCard::Divisi);
    testo.insert(testo.find("END:VCARD"), altro);
    return {std::move(href), std::move(etag), std::move(testo)};
}

StatoSync stato(const std::vector<VoceStato>& voci) {
    return {"http://h/ab/", false, "", voci, {}};
}

// A plan made as a sync makes it: the cards daScaricare asks for are the only ones fetched.
struct Esito {
    std::vector<std::string> scaricate;
    Piano piano;
    // Kept in the plan's order, so a comparison also checks that creations come before updates and
    // updates before deletions.
    std::string operazioni;  // one line each
    std::string rubrica;     // the book after, one line each
    // Holds the plan's own entries only. A card that is created or updated is missing here, since
    // its line travels in the operation instead.
    std::string stato;       // href etag riga, one line each
};

Esito pianoPer(const std::vector<std::string>& righe, const std::vector<Carta>& server,
               const StatoSync& st, bool completo = true,
               const std::vector<Cambio>& cambi = {}) {
    const VetC elenco = rubrica(righe);
    std::vector<VoceServer> listato;
    listato.reserve(server.size());
    for (const Carta& c : server) listato.push_back({c.href, c.etag});
    Esito e;
    e.scaricate = daScaricare(elenco, listato, st);
    Scaricate scaricate;
    for (const Carta& c : server)
        if (std::find(e.scaricate.begin(), e.scaricate.end(), c.href) != e.scaricate.end())
            scaricate[c.href] = {c.etag, c.testo};
    int numero = 0;
    e.piano = pianifica(elenco, listato, scaricate, st,
                        [&] { return "u" + std::to_string(++numero); }, completo, cambi);
    for (const Operazione& o : e.piano.operazioni) {
        switch (o.tipo) {
            case Operazione::Tipo::Crea: e.operazioni += "crea " + o.uid + " " + o.riga + "\n"; break;
            case Operazione::Tipo::Aggiorna:
                e.operazioni += "aggiorna " + o.href + " " + o.etag + " " + o.riga + "\n";
                break;
            case Operazione::Tipo::Elimina: e.operazioni += "elimina " + o.href + " " + o.etag + "\n"; break;
        }
    }
    const VetC dopo = rubricaAggiornata(elenco, e.piano);
    for (std::size_t i = 0; i < dopo.size(); ++i) e.rubrica += std::string(dopo.riga(i)) + "\n";
    for (const VoceStato& v : e.piano.stato) e.stato += v.href + " " + v.etag + " " + v.riga + "\n";
    return e;
}

// The arguments follow the order of the fields in Conti: added, modified and deleted here, the
// same three on the server, then conflicts. Swapping two would still compile, as they share one
// type.
Conti conti(std::size_t qa, std::size_t qm, std::size_t qe, std::size_t sa, std::size_t sm,
            std::size_t se, std::size_t c) {
    return {qa, qm, qe, sa, sm, se, c};
}

// The two contacts share no field, so neither can be paired with the other by name, e-mail or
// telephone.
const std::string anna = "Anna;Bianchi;111;anna@x.it";
const std::string mario = "Mario;Rossi;222;mario@x.it";

// The expected strings use the format of Esito, with a newline after each item; an empty string
// means that nothing is expected.
struct Caso {
    const char* nome;
    std::vector<std::string> rubrica;
    std::vector<Carta> server;
    std::vector<VoceStato> stato;
    std::string operazioni;
    std::string rubricaDopo;
    std::string statoDopo;
    Conti conti;
};

// Plans the case, the listing whole or not, and checks what it expects; the plan, for more.
Esito controllaCaso(const Caso& c, bool completo = true) {
    SCOPED_TRACE(c.nome);
    Esito e = pianoPer(c.rubrica, c.server, stato(c.stato), completo);
    EXPECT_EQ(e.operazioni, c.operazioni);
    EXPECT_EQ(e.rubrica, c.rubricaDopo);
    EXPECT_EQ(e.stato, c.statoDopo);
    EXPECT_EQ(e.piano.conti, c.conti);
    return e;
}

}  // namespace

// Every rule of a sync on one card or two: what is sent, what the book becomes, what the
// state keeps (the cards both sides hold without a server operation) and the counts.
TEST(Pianifica, RulesCardByCard) {
    const Caso casi[] = {
        {"first sync, one contact each side",
         {anna}, {carta("/ab/m.vcf", "e1", mario)}, {},
         "crea u1 " + anna + "\n", anna + "\n" + mario + "\n", "/ab/m.vcf e1 " + mario + "\n",
         conti(1, 0, 0, 1, 0, 0, 0)},
        {"nothing changed",
         {anna}, {carta("/ab/a.vcf", "e1", anna)}, {{"/ab/a.vcf", "e1", anna}},
         "", anna + "\n", "/ab/a.vcf e1 " + anna + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"changed on the server",
         {anna}, {carta("/ab/a.vcf", "e2", "Anna;Bianchi;999;anna@x.it")},
         {{"/ab/a.vcf", "e1", anna}},
         "", "Anna;Bianchi;999;anna@x.it\n", "/ab/a.vcf e2 Anna;Bianchi;999;anna@x.it\n",
         conti(0, 1, 0, 0, 0, 0, 0)},
        {"new ETag, same four fields (a birthday added): only the ETag is taken",
         {anna}, {carta("/ab/a.vcf", "e2", anna, "BDAY:1980-01-01\r\n")},
         {{"/ab/a.vcf", "e1", anna}},
         "", anna + "\n", "/ab/a.vcf e2 " + anna + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"changed in the book: the same name",
         {"Anna;Bianchi;333;anna@x.it"}, {carta("/ab/a.vcf", "e1", anna)},
         {{"/ab/a.vcf", "e1", anna}},
         "aggiorna /ab/a.vcf e1 Anna;Bianchi;333;anna@x.it\n", "Anna;Bianchi;333;anna@x.it\n", "",
         conti(0, 0, 0, 0, 1, 0, 0)},
        {"changed in the book: the same e-mail, a new name",
         {"Annamaria;Verdi;333;anna@x.it"}, {carta("/ab/a.vcf", "e1", anna)},
         {{"/ab/a.vcf", "e1", anna}},
         "aggiorna /ab/a.vcf e1 Annamaria;Verdi;333;anna@x.it\n",
         "Annamaria;Verdi;333;anna@x.it\n", "", conti(0, 0, 0, 0, 1, 0, 0)},
        {"changed in the book: only the telephone is the same",
         {"Annamaria;Verdi;111;"}, {carta("/ab/a.vcf", "e1", anna)}, {{"/ab/a.vcf", "e1", anna}},
         "aggiorna /ab/a.vcf e1 Annamaria;Verdi;111;\n", "Annamaria;Verdi;111;\n", "",
         conti(0, 0, 0, 0, 1, 0, 0)},
        {"nothing in common: a deletion and an addition",
         {"Luca;Neri;555;"}, {carta("/ab/a.vcf", "e1", anna)}, {{"/ab/a.vcf", "e1", anna}},
         "crea u1 Luca;Neri;555;\nelimina /ab/a.vcf e1\n", "Luca;Neri;555;\n", "",
         conti(0, 0, 0, 1, 0, 1, 0)},
        {"empty fields match nothing",
         {"Luca;Neri;;"}, {carta("/ab/a.vcf", "e1", "Anna;Bianchi;;")},
         {{"/ab/a.vcf", "e1", "Anna;Bianchi;;"}},
         "crea u1 Luca;Neri;;\nelimina /ab/a.vcf e1\n", "Luca;Neri;;\n", "",
         conti(0, 0, 0, 1, 0, 1, 0)},
        {"deleted in the book",
         {}, {carta("/ab/a.vcf", "e1", anna)}, {{"/ab/a.vcf", "e1", anna}},
         "elimina /ab/a.vcf e1\n", "", "", conti(0, 0, 0, 0, 0, 1, 0)},
        {"deleted on the server",
         {anna}, {}, {{"/ab/a.vcf", "e1", anna}},
         "", "", "", conti(0, 0, 1, 0, 0, 0, 0)},
        {"deleted on both sides",
         {}, {}, {{"/ab/a.vcf", "e1", anna}}, "", "", "", conti(0, 0, 0, 0, 0, 0, 0)},
        {"deleted in the book, changed on the server: the change comes back",
         {}, {carta("/ab/a.vcf", "e2", "Anna;Bianchi;999;anna@x.it")},
         {{"/ab/a.vcf", "e1", anna}},
         "", "Anna;Bianchi;999;anna@x.it\n", "/ab/a.vcf e2 Anna;Bianchi;999;anna@x.it\n",
         conti(1, 0, 0, 0, 0, 0, 0)},
        {"changed in the book, deleted on the server: made anew",
         {"Anna;Bianchi;333;anna@x.it"}, {}, {{"/ab/a.vcf", "e1", anna}},
         "crea u1 Anna;Bianchi;333;anna@x.it\n", "Anna;Bianchi;333;anna@x.it\n", "",
         conti(0, 0, 0, 1, 0, 0, 0)},
        {"changed on both sides: both versions kept on both sides",
         {"Anna;Bianchi;333;anna@x.it"}, {carta("/ab/a.vcf", "e2", "Anna;Bianchi;999;anna@x.it")},
         {{"/ab/a.vcf", "e1", anna}},
         "crea u1 Anna;Bianchi;333;anna@x.it\n",
         "Anna;Bianchi;999;anna@x.it\nAnna;Bianchi;333;anna@x.it\n",
         "/ab/a.vcf e2 Anna;Bianchi;999;anna@x.it\n", conti(0, 0, 0, 0, 0, 0, 1)},
        {"the same change on both sides is no conflict",
         {"Anna;Bianchi;999;anna@x.it"}, {carta("/ab/a.vcf", "e2", "Anna;Bianchi;999;anna@x.it")},
         {{"/ab/a.vcf", "e1", anna}},
         "", "Anna;Bianchi;999;anna@x.it\n", "/ab/a.vcf e2 Anna;Bianchi;999;anna@x.it\n",
         conti(0, 0, 0, 0, 0, 0, 0)},
        {"new on both sides with the same fields: linked, counted nowhere",
         {anna}, {carta("/ab/x.vcf", "e1", anna)}, {},
         "", anna + "\n", "/ab/x.vcf e1 " + anna + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"two equal cards and one equal line: one linked, the other a second line",
         {anna}, {carta("/ab/x.vcf", "e1", anna), carta("/ab/y.vcf", "e1", anna)}, {},
         "", anna + "\n" + anna + "\n",
         "/ab/x.vcf e1 " + anna + "\n/ab/y.vcf e1 " + anna + "\n", conti(1, 0, 0, 0, 0, 0, 0)},
        {"a card without data is left alone",
         {}, {{"/ab/v.vcf", "e1", "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:x\r\nEND:VCARD\r\n"}}, {},
         "", "", "", conti(0, 0, 0, 0, 0, 0, 0)},
        {"a synced card that loses its data loses its link; the line stays",
         {anna}, {{"/ab/a.vcf", "e2", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nEND:VCARD\r\n"}},
         {{"/ab/a.vcf", "e1", anna}},
         "crea u1 " + anna + "\n", anna + "\n", "", conti(0, 0, 0, 1, 0, 0, 0)},
        {"deleted in the book while the card lost its data: nothing deleted there",
         {}, {{"/ab/a.vcf", "e2", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nEND:VCARD\r\n"}},
         {{"/ab/a.vcf", "e1", anna}},
         "", "", "", conti(0, 0, 0, 0, 0, 0, 0)},
    };
    for (const Caso& c : casi) EXPECT_TRUE(controllaCaso(c).piano.completo) << c.nome;
}

// Several numbers and addresses in a field, and cards that are groups.
TEST(Pianifica, ListsAreComparedAsValuesAndGroupsAreNoContacts) {
    const std::string paola = "Paola;Verdi;1;a@x;b@x";  // a list written with ";"
    const std::string famiglia = ";Famiglia;;";        // what an older sync made of a group
    const Carta gruppo40 = {"/ab/g.vcf", "e1",
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Famiglia\r\n"
                            "MEMBER:urn:uuid:1\r\nEND:VCARD\r\n"};
    const Carta gruppoX = {"/ab/g.vcf", "e1",
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Famiglia;;;;\r\nFN:Famiglia\r\n"
                           "X-ADDRESSBOOKSERVER-KIND:group\r\n"
                           "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:1\r\nEND:VCARD\r\n"};
    const Caso casi[] = {
        {"another client adds a birthday to a card of two EMAILs: the separator is no change",
         {paola}, {cartaDivisa("/ab/p.vcf", "e2", "Paola;Verdi;1;a@x, b@x", "BDAY:1980-01-01\r\n")},
         {{"/ab/p.vcf", "e1", paola}},
         "", paola + "\n", "/ab/p.vcf e2 " + paola + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"the same, the card as an older sync wrote it (one EMAIL holding the list)",
         {paola}, {carta("/ab/p.vcf", "e2", paola, "BDAY:1980-01-01\r\n")},
         {{"/ab/p.vcf", "e1", paola}},
         "", paola + "\n", "/ab/p.vcf e2 " + paola + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"a card changed on the server brings every number and address",
         {anna}, {cartaDivisa("/ab/a.vcf", "e2", "Anna;Bianchi;111, 444;anna@x.it, a@casa.it")},
         {{"/ab/a.vcf", "e1", anna}},
         "", "Anna;Bianchi;111, 444;anna@x.it, a@casa.it\n",
         "/ab/a.vcf e2 Anna;Bianchi;111, 444;anna@x.it, a@casa.it\n", conti(0, 1, 0, 0, 0, 0, 0)},
        {"a card holding more than its line, unchanged on both sides: nothing fetched or written",
         {anna}, {cartaDivisa("/ab/a.vcf", "e1", "Anna;Bianchi;111, 444;anna@x.it")},
         {{"/ab/a.vcf", "e1", anna}},
         "", anna + "\n", "/ab/a.vcf e1 " + anna + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"a new line stands for a gone one by any one of its addresses",
         {"Annamaria;Verdi;;a@casa.it"},
         {cartaDivisa("/ab/a.vcf", "e1", "Anna;Bianchi;111;anna@x.it, a@casa.it")},
         {{"/ab/a.vcf", "e1", "Anna;Bianchi;111;anna@x.it, a@casa.it"}},
         "aggiorna /ab/a.vcf e1 Annamaria;Verdi;;a@casa.it\n", "Annamaria;Verdi;;a@casa.it\n", "",
         conti(0, 0, 0, 0, 1, 0, 0)},
        {"... or by any one of its numbers",
         {"Annamaria;Verdi;06 222;"}, {cartaDivisa("/ab/a.vcf", "e1", "Anna;Bianchi;111, 06222;")},
         {{"/ab/a.vcf", "e1", "Anna;Bianchi;111, 06222;"}},
         "aggiorna /ab/a.vcf e1 Annamaria;Verdi;06 222;\n", "Annamaria;Verdi;06 222;\n", "",
         conti(0, 0, 0, 0, 1, 0, 0)},
        {"a group's card new on the server becomes no line", {}, {gruppo40}, {}, "", "", "",
         conti(0, 0, 0, 0, 0, 0, 0)},
        {"the line an older sync made of a group leaves the book; the group stays",
         {famiglia}, {gruppoX}, {{"/ab/g.vcf", "e1", famiglia}}, "", "", "",
         conti(0, 0, 1, 0, 0, 0, 0)},
        {"that line deleted in the book deletes no group", {}, {gruppo40},
         {{"/ab/g.vcf", "e1", famiglia}}, "", "", "", conti(0, 0, 0, 0, 0, 0, 0)},
        {"that line changed in the book is a new contact; the group stays",
         {";Famiglia Rossi;;"}, {gruppoX}, {{"/ab/g.vcf", "e1", famiglia}},
         "crea u1 ;Famiglia Rossi;;\n", ";Famiglia Rossi;;\n", "", conti(0, 0, 0, 1, 0, 0, 0)},
    };
    for (const Caso& c : casi) controllaCaso(c);
    // A line changed in the book goes to its card value by value: the number kept keeps its
    // line, the one gone loses it, the new one comes plain.
    const Carta lista = cartaDivisa("/ab/a.vcf", "e1", "Anna;Bianchi;111, 222;anna@x.it");
    const Esito e = pianoPer({"Anna;Bianchi;222, 333;anna@x.it"}, {lista},
                             stato({{"/ab/a.vcf", "e1", "Anna;Bianchi;111, 222;anna@x.it"}}));
    ASSERT_EQ(e.piano.operazioni.size(), 1U);
    EXPECT_EQ(e.piano.operazioni[0].scheda,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:/ab/a.vcf\r\nN:Bianchi;Anna;;;\r\n"
              "FN:Anna Bianchi\r\nTEL:222\r\nEMAIL;TYPE=INTERNET:anna@x.it\r\nTEL:333\r\n"
              "END:VCARD\r\n");
}

// The whole plan is made each time, but only the fetch list is compared, in the order of the
// listing. The three calls share one state, so the differences come from the book and the server's
// ETags alone.
TEST(Pianifica, FetchesOnlyWhatChangedOrIsToBePatched) {
    const std::vector<Carta> server = {carta("/ab/a.vcf", "e1", anna), carta("/ab/m.vcf", "e1", mario),
                                       carta("/ab/n.vcf", "e1", "Luca;Neri;;")};
    const StatoSync st = stato({{"/ab/a.vcf", "e1", anna}, {"/ab/m.vcf", "e0", mario}});
    // Anna is unchanged, Mario has a new ETag, Neri is new.
    EXPECT_EQ(pianoPer({anna, mario}, server, st).scaricate,
              (std::vector<std::string>{"/ab/m.vcf", "/ab/n.vcf"}));
    // Anna changed in the book: her card is fetched, to be sent back with the change.
    EXPECT_EQ(pianoPer({"Anna;Bianchi;0;anna@x.it", mario}, server, st).scaricate,
              (std::vector<std::string>{"/ab/a.vcf", "/ab/m.vcf", "/ab/n.vcf"}));
    // A sync with nothing to do fetches nothing.
    EXPECT_TRUE(pianoPer({anna, mario}, {server[0], carta("/ab/m.vcf", "e0", mario)}, st)
                    .scaricate.empty());
}

// A card with nothing the book keeps is fetched once, then remembered by its ETag: fetched
// again only when it changes, and forgotten once gone. A card that had data and has none
// now is remembered so too; its line stays in the book.
TEST(Pianifica, CardWithoutDataIsFetchedOnlyWhenItChanges) {
    const Carta vuota = carta("/ab/v.vcf", "e1", ";;;", "NOTE:solo una nota\r\n");
    const std::vector<VoceSenzaDati> ricordata = {{"/ab/v.vcf", "e1"}};
    Esito e = pianoPer({anna}, {carta("/ab/a.vcf", "e1", anna), vuota},
                       stato({{"/ab/a.vcf", "e1", anna}}));
    EXPECT_EQ(e.scaricate, (std::vector<std::string>{"/ab/v.vcf"}));
    EXPECT_EQ(e.piano.senzaDati, ricordata);
    EXPECT_EQ(e.operazioni + e.rubrica, anna + "\n");
    EXPECT_TRUE(e.piano.completo);
    StatoSync st = stato({{"/ab/a.vcf", "e1", anna}});
    st.senzaDati = ricordata;
    e = pianoPer({anna}, {carta("/ab/a.vcf", "e1", anna), vuota}, st);
    EXPECT_TRUE(e.scaricate.empty());
    EXPECT_EQ(e.piano.senzaDati, ricordata);
    EXPECT_TRUE(e.piano.completo);
    e = pianoPer({anna}, {carta("/ab/a.vcf", "e1", anna), carta("/ab/v.vcf", "e2", mario)}, st);
    EXPECT_EQ(e.scaricate, (std::vector<std::string>{"/ab/v.vcf"}));
    EXPECT_TRUE(e.piano.senzaDati.empty());
    EXPECT_EQ(e.rubrica, anna + "\n" + mario + "\n");
    e = pianoPer({anna}, {carta("/ab/a.vcf", "e1", anna)}, st);
    EXPECT_TRUE(e.piano.senzaDati.empty());
    e = pianoPer({anna}, {carta("/ab/a.vcf", "e2", ";;;")}, stato({{"/ab/a.vcf", "e1", anna}}));
    EXPECT_EQ(e.piano.senzaDati, (std::vector<VoceSenzaDati>{{"/ab/a.vcf", "e2"}}));
}

TEST(Pianifica, ChangedLineIsSentAsTheServersCardWithItsOtherPropertiesKept) {
    // The work telephone is a second TEL line: it must survive while the first, 111, gives way to
    // the book's 333.
    const Carta c = carta("/ab/a.vcf", "e1", anna, "BDAY:1980-01-01\r\nTEL;TYPE=WORK:444\r\n");
    const Esito e = pianoPer({"Anna;Bianchi;333;anna@x.it"}, {c}, stato({{"/ab/a.vcf", "e1", anna}}));
    // ASSERT stops the test here, since the lines below index the first operation.
    ASSERT_EQ(e.piano.operazioni.size(), 1U);
    const std::string& inviata = e.piano.operazioni[0].scheda;
    EXPECT_NE(inviata.find("BDAY:1980-01-01\r\n"), std::string::npos);
    EXPECT_NE(inviata.find("TEL;TYPE=WORK:444\r\n"), std::string::npos);
    EXPECT_NE(inviata.find("TEL:333\r\n"), std::string::npos);
    // The old number must be gone, not left beside the new one.
    EXPECT_EQ(inviata.find(":111"), std::string::npos);
    // The operation carries the state's entry with the old line, not the changed one. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(e.piano.operazioni[0].prima, (VoceStato{"/ab/a.vcf", "e1", anna}));
}

TEST(Pianifica, ChangedLinesPairOneToOneByNameThenEmailThenTelephone) {
    // Two lines gone: Anna, Mario. The new lines, in book order: one with Mario's e-mail, one
    // with Anna's name, one with Mario's name. The names pair first; the e-mail line is new.
    const std::string annaNuova = "Anna;Bianchi;0;nuova@x.it";
    const std::string marioNuovo = "Mario;Rossi;0;altra@x.it";
    // Shares its e-mail with Mario's lost line, so it would take Mario's card if e-mails were
    // tried before names.
    const std::string emailMario = "Pietro;Gialli;9;mario@x.it";
    const Esito e = pianoPer({annaNuova, marioNuovo, emailMario},
                             {carta("/ab/a.vcf", "e1", anna), carta("/ab/m.vcf", "e1", mario)},
                             stato({{"/ab/a.vcf", "e1", anna}, {"/ab/m.vcf", "e1", mario}}));
    EXPECT_EQ(e.operazioni, "crea u1 " + emailMario + "\naggiorna /ab/a.vcf e1 " + annaNuova +
                                "\naggiorna /ab/m.vcf e1 " + marioNuovo + "\n");
    // Two equal new lines for one gone line: the first in the book's order takes it.
    const Esito doppio = pianoPer({"Anna;Bianchi;1;", "Anna;Bianchi;2;"},
                                  {carta("/ab/a.vcf", "e1", anna)},
                                  stato({{"/ab/a.vcf", "e1", anna}}));
    EXPECT_EQ(doppio.operazioni, "crea u1 Anna;Bianchi;2;\naggiorna /ab/a.vcf e1 Anna;Bianchi;1;\n");
}

TEST(Pianifica, ALineTheMenuChangedStaysTheCardItWas) {
    // No e-mail, a new name and telephone: no rule pairs the lines, the changes noted do.
    const std::string prima = "Anna;Bianchi;111;";
    const std::string dopo = "Annamaria;Verdi;333;";
    const std::string poi = "Annamaria;Verdi;444;";
    const std::string luca = "Luca;Neri;555;";
    const std::vector<VoceStato> unaVoce = {{"/ab/a.vcf", "e1", prima}};
    const std::vector<Carta> unaCarta = {carta("/ab/a.vcf", "e1", prima)};
    struct CasoCambi {
        const char* nome;
        std::vector<std::string> rubrica;
        std::vector<Cambio> cambi;
        std::string operazioni;
    };
    const CasoCambi casi[] = {
        {"no change noted: a deletion and an addition", {dopo}, {},
         "crea u1 " + dopo + "\nelimina /ab/a.vcf e1\n"},
        {"the change noted", {dopo}, {{prima, dopo}}, "aggiorna /ab/a.vcf e1 " + dopo + "\n"},
        {"two saves, two changes noted one after the other", {poi}, {{prima, dopo}, {dopo, poi}},
         "aggiorna /ab/a.vcf e1 " + poi + "\n"},
        {"changed, then deleted", {luca}, {{prima, dopo}},
         "crea u1 " + luca + "\nelimina /ab/a.vcf e1\n"},
        {"changed there and back again, then deleted", {}, {{prima, dopo}, {dopo, prima}}, "elimina /ab/a.vcf e1\n"},
        {"a change of a line that was never synced", {dopo}, {{luca, dopo}},
         "crea u1 " + dopo + "\nelimina /ab/a.vcf e1\n"},
    };
    for (const CasoCambi& c : casi) {
        const Esito e = pianoPer(c.rubrica, unaCarta, stato(unaVoce), true, c.cambi);
        EXPECT_EQ(e.operazioni, c.operazioni) << c.nome;
    }

    // The changes noted come before the rules: Anna took Mario's name and Mario Anna's, each
    // keeping their telephone, and each card follows its own contact.
    const std::string anna2 = "Mario;Rossi;111;";
    const std::string mario2 = "Anna;Bianchi;222;";
    const Esito scambio = pianoPer(
        {anna2, mario2}, {carta("/ab/a.vcf", "e1", prima), carta("/ab/m.vcf", "e1", "Mario;Rossi;222;")},
        stato({{"/ab/a.vcf", "e1", prima}, {"/ab/m.vcf", "e1", "Mario;Rossi;222;"}}), true,
        {{prima, anna2}, {"Mario;Rossi;222;", mario2}});
    EXPECT_EQ(scambio.operazioni, "aggiorna /ab/a.vcf e1 " + anna2 + "\naggiorna /ab/m.vcf e1 " +
                                      mario2 + "\n");

    // The card is sent with its other properties.
    const Carta foto = carta("/ab/a.vcf", "e1", prima, "BDAY:1980-01-01\r\nPHOTO;VALUE=URI:http://f/a.jpg\r\n");
    const Esito conFoto = pianoPer({dopo}, {foto}, stato(unaVoce), true, {{prima, dopo}});
    ASSERT_EQ(conFoto.piano.operazioni.size(), 1U);
    const std::string& inviata = conFoto.piano.operazioni[0].scheda;
    EXPECT_NE(inviata.find("BDAY:1980-01-01\r\n"), std::string::npos) << inviata;
    EXPECT_NE(inviata.find("PHOTO;VALUE=URI:http://f/a.jpg\r\n"), std::string::npos) << inviata;
    EXPECT_NE(inviata.find("TEL:333\r\n"), std::string::npos) << inviata;
}

TEST(CambiRimasti, KeepsWhatTheSyncDidNotReadAndWhatTheStateStillNeeds) {
    const Cambio inviato{"a;;;", "b;;;"};     // sent: its line before is in the state no more
    const Cambio inAttesa{"c;;;", "d;;;"};    // its line before is still a card's
    const Cambio arrivato{"e;;;", "f;;;"};    // added by the menu after the sync read the file
    const StatoSync st = stato({{"/ab/b.vcf", "e2", "b;;;"}, {"/ab/c.vcf", "e1", "c;;;"}});
    EXPECT_EQ(cambiRimasti({inviato, inAttesa, arrivato}, {inviato, inAttesa}, st),
              (std::vector<Cambio>{inAttesa, arrivato}));
    // A copy the menu noted again after the sync read the file stays.
    EXPECT_EQ(cambiRimasti({inviato, arrivato, inviato}, {inviato}, st),
              (std::vector<Cambio>{arrivato, inviato}));
}

// Calls pianifica directly with no fetched cards, a situation pianoPer can't produce because it
// supplies whatever is asked for.
TEST(Pianifica, CardNotFetchedIsLeftForALaterSync) {
    VetC elenco = rubrica({});
    const StatoSync st = stato({{"/ab/a.vcf", "e1", anna}});
    // One card is known but has a new ETag, the other is not in the state at all; each alone would
    // make the plan incomplete.
    const std::vector<VoceServer> listato = {{"/ab/a.vcf", "e2"}, {"/ab/n.vcf", "e1"}};
    const Piano piano = pianifica(elenco, listato, {}, st, [] { return std::string("u"); });
    // Deleted in the book, but what the server holds is not known: nothing deleted anywhere.
    EXPECT_TRUE(piano.operazioni.empty());
    EXPECT_TRUE(piano.daAggiungere.empty());
    // The entry keeps its old ETag e1, so the next sync still sees a difference from e2 and asks
    // for the card again. The new card gets no entry, and so stays new.
    EXPECT_EQ(piano.stato, st.voci);
    EXPECT_FALSE(piano.completo);
}

// A listing the server cut short: a card missing from it is not known to be gone, so nothing
// is deleted on either side and no card is made for a line not yet linked (its card may be
// among those cut off); what is known goes through.
TEST(Pianifica, IncompleteListingDeletesNothingAndMakesNoUnlinkedCard) {
    const std::string luca = "Luca;Neri;333;";
    const Caso casi[] = {
        {"not listed, unchanged in the book: kept on both sides",
         {anna}, {}, {{"/ab/a.vcf", "e1", anna}},
         "", anna + "\n", "/ab/a.vcf e1 " + anna + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"not listed, deleted in the book: not deleted on the server",
         {}, {}, {{"/ab/a.vcf", "e1", anna}},
         "", "", "/ab/a.vcf e1 " + anna + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"listed, deleted in the book: not deleted either, this time",
         {}, {carta("/ab/a.vcf", "e1", anna)}, {{"/ab/a.vcf", "e1", anna}},
         "", "", "/ab/a.vcf e1 " + anna + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"not listed, changed in the book: neither sent nor made anew",
         {"Anna;Bianchi;999;anna@x.it"}, {}, {{"/ab/a.vcf", "e1", anna}},
         "", "Anna;Bianchi;999;anna@x.it\n", "/ab/a.vcf e1 " + anna + "\n",
         conti(0, 0, 0, 0, 0, 0, 0)},
        {"a new line waits for a complete listing",
         {luca}, {}, {}, "", luca + "\n", "", conti(0, 0, 0, 0, 0, 0, 0)},
        {"a new line equal to a listed new card is linked",
         {luca}, {carta("/ab/l.vcf", "e1", luca)}, {},
         "", luca + "\n", "/ab/l.vcf e1 " + luca + "\n", conti(0, 0, 0, 0, 0, 0, 0)},
        {"listed: changes on both sides go through, a new card comes to the book",
         {"Anna;Bianchi;999;anna@x.it", mario},
         {carta("/ab/a.vcf", "e1", anna), carta("/ab/m.vcf", "e2", "Mario;Rossi;0;"),
          carta("/ab/l.vcf", "e1", luca)},
         {{"/ab/a.vcf", "e1", anna}, {"/ab/m.vcf", "e1", mario}},
         "aggiorna /ab/a.vcf e1 Anna;Bianchi;999;anna@x.it\n",
         "Anna;Bianchi;999;anna@x.it\n" + luca + "\nMario;Rossi;0;\n",
         "/ab/m.vcf e2 Mario;Rossi;0;\n/ab/l.vcf e1 " + luca + "\n", conti(1, 1, 0, 0, 1, 0, 0)},
    };
    for (const Caso& c : casi) controllaCaso(c, false);
    // The next sync then lists everything again.
    EXPECT_FALSE(pianoPer({}, {}, stato({{"/ab/a.vcf", "e1", anna}}), false).piano.completo);
    EXPECT_FALSE(pianoPer({luca}, {}, {}, false).piano.completo);
}

TEST(TroppeEliminazioni, MoreThanHalfAndAtLeastTen) {
    // Each side is judged alone, so 5 and 5 of 10 do not add up. Exactly half is allowed: 10
    // deletions double to 20, which is not more than 20 but is more than 19. Nine out of nine stay
    // under the minimum of 10.
    const struct {
        std::size_t qui, server, sincronizzati;
        bool troppe;
    } casi[] = {
        {11, 0, 20, true}, {0, 11, 20, true}, {10, 0, 20, false}, {10, 0, 19, true},
        {9, 0, 9, false},  {5, 5, 10, false}, {0, 0, 0, false},
    };
    for (const auto& c : casi) {
        Piano piano;
        // The guard reads only these two counts, so the rest of the plan can stay empty.
        piano.conti.quiEliminati = c.qui;
        piano.conti.serverEliminati = c.server;
        EXPECT_EQ(troppeEliminazioni(piano, c.sincronizzati), c.troppe)
            << c.qui << " " << c.server << " " << c.sincronizzati;
    }
}

TEST(Pianifica, EmptiedBookTripsTheGuard) {
    std::vector<Carta> server;
    std::vector<VoceStato> voci;
    // Twelve contacts clear the minimum of 10, and deleting them all gives 24 against 12. The
    // numbered names keep the lines distinct.
    for (int i = 0; i < 12; ++i) {
        const std::string riga = "N" + std::to_string(i) + ";C;;";
        server.push_back(carta("/ab/" + std::to_string(i), "e", riga));
        voci.push_back({"/ab/" + std::to_string(i), "e", riga});
    }
    // The book is empty while the server's cards still match the state, so each one is planned for
    // deletion there.
    const Esito vuota = pianoPer({}, server, stato(voci));
    EXPECT_EQ(vuota.piano.conti.serverEliminati, 12U);
    EXPECT_TRUE(troppeEliminazioni(vuota.piano, voci.size()));
    // A wiped server.
    std::vector<std::string> righe;
    righe.reserve(voci.size());
    for (const VoceStato& v : voci) righe.push_back(v.riga);
    // The other way round: the book still holds the state's lines and the listing is empty, so the
    // deletions fall on the book's side.
    const Esito svuotato = pianoPer(righe, {}, stato(voci));
    EXPECT_EQ(svuotato.piano.conti.quiEliminati, 12U);
    EXPECT_TRUE(troppeEliminazioni(svuotato.piano, voci.size()));
}

namespace {

// What a server may make of a card it stores, in what the book keeps nothing: the lines
// unfolded and folded again at 30 bytes with LF ends, the properties in reverse order, a comma
// left unescaped and the names in lower case.
std::string ripiegata(std::string_view scheda) {
    std::vector<std::string> righe;
    for (std::size_t pos = 0; pos < scheda.size();) {
        const std::size_t fine = scheda.find("\r\n", pos);
        const std::string_view riga = scheda.substr(pos, fine - pos);
        if (riga.starts_with(" ")) righe.back().append(riga.substr(1));
        else righe.emplace_back(riga);
        pos = fine + 2;
    }
    std::string uscita;
    for (const std::string& r : righe) {
        std::string_view resto = r;
        for (bool prima = true; !resto.empty(); prima = false) {
            std::size_t taglio = std::min<std::size_t>(resto.size(), prima ? 30 : 29);
            while (taglio < resto.size() &&
                   (static_cast<unsigned char>(resto[taglio]) & 0xC0) == 0x80)
                --taglio;
            uscita.append(prima ? "" : " ").append(resto.substr(0, taglio)).append("\n");
            resto.remove_prefix(taglio);
        }
    }
    return uscita;
}

std::string rovesciata(std::string_view scheda) {
    std::vector<std::string> righe;
    for (std::size_t pos = 0; pos < scheda.size();) {
        const std::size_t fine = scheda.find("\r\n", pos);
        std::string riga(scheda.substr(pos, fine - pos + 2));
        if (riga.starts_with(" ")) righe.back() += riga;
        else righe.push_back(std::move(riga));
        pos = fine + 2;
    }
    // BEGIN and VERSION first, END last.
    std::reverse(righe.begin() + 2, righe.end() - 1);
    std::string uscita;
    for (const std::string& r : righe) uscita += r;
    return uscita;
}

std::string riscritta(std::string_view scheda) {
    std::string uscita;
    for (std::size_t pos = 0; pos < scheda.size();) {
        const std::size_t fine = scheda.find("\r\n", pos);
        std::string riga(scheda.substr(pos, fine - pos));
        const std::size_t duePunti = riga.find(':');
        if (!riga.starts_with("N:") && !riga.starts_with(" ")) {
            for (std::size_t i; (i = riga.find("\\,")) != std::string::npos;) riga.erase(i, 1);
            for (std::size_t i = 0; i < duePunti && i < riga.size(); ++i)
                if (riga[i] >= 'A' && riga[i] <= 'Z')
                    riga[i] = static_cast<char>(riga[i] - 'A' + 'a');
        }
        uscita += riga + "\r\n";
        pos = fine + 2;
    }
    return uscita;
}

}  // namespace

// A book line the card cannot carry as it is comes back from the server different; the sync
// takes the card for what it sent, and never writes the book line over with its reading.
TEST(StessoContatto, ALinesOwnCardReadsAsTheLine) {
    using namespace std::string_literals;
    // A control byte the card drops, where it hid a list's ", " from the book's rule: the
    // card holds two numbers where the field held one.
    for (const std::string& riga : {";;1,\0 x;"s, ";;x,\x01 1;"s, ";;,\0"s + "2,\0 \xA4;"s}) {
        SCOPED_TRACE(riga);
        const Contatto c = contatto(riga);
        EXPECT_TRUE(stessoContatto(schedaNuova(c, "u"), c));
    }
}

TEST(Pianifica, ALineTheCardCannotCarryIsNotWrittenBack) {
    const std::string righe[] = {
        "Mario;Rossi;06\t2;",                         // a tab
        "Anna;;;a;b@x.it",                            // a ";" in the e-mail
        "Anna;;;a,b@x.it",                            // a ","
        "Citt\xE0;Jos\xE8;;",                         // bytes that are not UTF-8
        "Ugo;Neri\x01\x7F\x1B;1;",                    // control bytes
        "Ugo;Neri;tel:+39 06 1;",                     // a telephone as a URI
        "Ugo;Neri;TEL:tel:1;",
        " Ugo ;  Neri ; 1 ; u@x ",                    // blanks around the fields
        " ;;;",                                       // one blank field alone
        "Eva;Bassi;;\x80",                            // an e-mail of one stray byte
        "Eva;" + std::string(40, 'x') + "\xC3\xA8\xE2\x82\xAC" + std::string(40, 'y') + ";;",
    };
    const std::function<std::string(std::string_view)> server[] = {
        [](std::string_view s) { return std::string(s); }, ripiegata, rovesciata, riscritta};
    for (const std::string& riga : righe) {
        for (std::size_t t = 0; t < std::size(server); ++t) {
            SCOPED_TRACE(riga + " / server " + std::to_string(t));
            const auto nienteDaFare = [&](const Esito& e, const std::string& etag) {
                EXPECT_EQ(e.operazioni, "");
                EXPECT_EQ(e.rubrica, riga + "\n");
                EXPECT_EQ(
                    e.stato,
                    std::string("/ab/a.vcf ").append(etag).append(" ").append(riga).append("\n"));
                EXPECT_EQ(e.piano.conti, Conti{});
            };
            // Sent as a new card, and the card stored again by the server (a new ETag).
            const std::string nuova = server[t](schedaNuova(contatto(riga), "u1"));
            nienteDaFare(
                pianoPer({riga}, {{"/ab/a.vcf", "e2", nuova}}, stato({{"/ab/a.vcf", "e1", riga}})),
                "e2");
            // Found on the server by a first sync: the same contact, linked.
            nienteDaFare(pianoPer({riga}, {{"/ab/a.vcf", "e1", nuova}}, stato({})), "e1");
            // Sent as a change to a card that held another telephone, then stored again.
            const Contatto c = contatto(riga);
            const std::string vecchia = c.getNome() + ";" + c.getCognome() + ";999;" + c.getEmail();
            const Esito cambio =
                pianoPer({riga}, {carta("/ab/a.vcf", "e1", vecchia, "BDAY:1980-01-01\r\n")},
                         stato({{"/ab/a.vcf", "e1", vecchia}}));
            ASSERT_EQ(cambio.operazioni, "aggiorna /ab/a.vcf e1 " + riga + "\n");
            const std::string inviata = server[t](cambio.piano.operazioni[0].scheda);
            nienteDaFare(pianoPer({riga}, {{"/ab/a.vcf", "e3", inviata}},
                                  stato({{"/ab/a.vcf", "e2", riga}})),
                         "e3");
        }
    }
    // A change on the server is still one.
    const std::string tab = righe[0];
    std::string cambiata = schedaNuova(contatto(tab), "u1");
    cambiata.replace(cambiata.find("06\t2"), 4, "06\t3");
    const Esito e =
        pianoPer({tab}, {{"/ab/a.vcf", "e2", cambiata}}, stato({{"/ab/a.vcf", "e1", tab}}));
    EXPECT_EQ(e.rubrica, "Mario;Rossi;063;\n");
    EXPECT_EQ(e.piano.conti.quiModificati, 1U);
}
