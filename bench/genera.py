#!/usr/bin/env python3
"""Writes an address-book file of N contacts, the same bytes for the same N and seed.

The names are common Italian first names and surnames (a few with accented letters, as
UTF-8 bytes); about one contact in twenty shares its surname and first name with another,
some have two first names or
two surnames, the telephone numbers look like Italian landlines and mobiles, and the e-mail addresses are
built from the names at the usual providers. Lines are "nome;cognome;telefono;email\\n" in
no particular order, as a book grown by hand and by merges would be.

    genera.py N FILE [--seme S]
"""

import argparse
import random
import sys

NOMI_M = """
Alessandro Andrea Angelo Antonio Alberto Alessio Carlo Claudio Cristian Daniele Davide
Domenico Edoardo Emanuele Enrico Fabio Federico Filippo Francesco Gabriele Giacomo Gianluca
Giorgio Giovanni Giuseppe Lorenzo Luca Luigi Manuel Marco Mario Massimo Matteo Mattia
Maurizio Michele Nicola Niccolò Paolo Pietro Raffaele Riccardo Roberto Salvatore Simone
Stefano Tommaso Valerio Vincenzo Gaetano Ettore Ignazio Rocco Sergio Walter Giosuè Noè
""".split()

NOMI_F = """
Alessandra Alice Anna Arianna Aurora Beatrice Camilla Caterina Chiara Cristina Daniela
Elena Elisa Eleonora Emma Federica Francesca Gaia Giada Giorgia Giulia Greta Ilaria Irene
Laura Lucia Ludovica Marta Martina Maria Michela Monica Noemi Paola Roberta Rosa Sara
Serena Silvia Simona Sofia Valentina Veronica Viola Ginevra Rebecca Lucrezia Annalisa Grazia
""".split()

COGNOMI_COMUNI = """
Rossi Russo Ferrari Esposito Bianchi Romano Colombo Ricci Marino Greco Bruno Gallo Conti
Mancini Costa Giordano Rizzo Lombardi Moretti Barbieri Fontana Santoro Mariani Rinaldi
Caruso Ferrara Galli Martini Leone Longo Gentile Martinelli Vitale Lombardo Serra Coppola
D'Angelo Marchetti Parisi Villa Conte Ferraro Ferri Fabbri Bianco Marini Grasso Valentini
Messina Sala Gatti Pellegrini Palumbo Sanna Farina Rizzi Monti Cattaneo Morelli Amato
Silvestri Mazza Testa Grassi Pellegrino Carbone Giuliani Benedetti Barone Rossetti Caputo
Montanari Guerra Palmieri Bernardi Martino Fiore Ferretti Bellini Basile Riva Donati Piras
Vitali Battaglia Sartori Neri Costantini Milani Pagano Ruggiero Sorrentino D'Amico Orlando
Negri Nicolò Abbà Cantù Zappalà Falcò Forlì Marchesini Zanetti Bonetti Colonna Orsini
""".split() + ["De Luca", "De Santis", "De Angelis", "De Rosa", "Di Stefano", "La Rosa",
               "Lo Russo", "Dell'Acqua", "Dal Pozzo", "Della Valle"]

# Most surnames are rarer ones, made as Italian surnames are: a root and a suffix.
RADICI = """
Bert Marc Ross Bianc Ferr Gall Mart Ricc Fontan Lomb Pell Sant Cost Gent Vent Capp Carl
Bald Bell Ben Bon Borg Brun Cald Camp Cand Cap Card Cas Castell Cecc Cerr Chiar Cocc Corr
Crist Dall Donn Fabr Fagn Fall Fant Fasc Ferl Fior Fran Frat Garb Gasp Ghir Giann Gior
Guid Iann Land Lazz Lent Lor Macc Magn Malf Mann Marz Mazz Mell Mens Mich Migl Mont Mor
Nann Nard Oliv Pagl Pald Panz Pasc Pazz Perr Piccin Pier Pin Pizz Porc Prat Querc Ragn
Ram Ran Ricc Rig Rin Ros Rugg Salv Sang Sart Scal Serv Sorr Spin Stagn Tagl Tart Tes Tomm
Torr Tost Urb Vall Vann Verd Vign Vill Zacc Zamp Zan Zucc
""".split()
SUFFISSI = """
i ini ino etti etto elli ello oni one ucci uccio azzi azzo ari aro eri ero ieri otti otto
esi ese ali ale oli olo ani ano ati ato aldi acchi icchi igni ardi orelli arelli ìa ò à
""".split()

PROVIDER = ["gmail.com", "libero.it", "hotmail.it", "yahoo.it", "alice.it", "tiscali.it",
            "virgilio.it", "outlook.it", "fastwebnet.it", "tin.it", "pec.it", "email.it"]

PREFISSI_FISSI = ["02", "06", "011", "010", "051", "055", "081", "091", "070", "041",
                  "0422", "0331", "0541", "0823", "0984"]

PIANO = str.maketrans("àèéìòùÀÈÉÌÒÙ' ", "aeeiouAEEIOU__")


def nome_a_caso(gen):
    nomi = NOMI_M if gen.random() < 0.5 else NOMI_F
    nome = gen.choice(nomi)
    if gen.random() < 0.15:  # a second first name: Maria Grazia, Luca Alberto
        nome += " " + gen.choice(nomi)
    return nome


def cognome_a_caso(gen):
    if gen.random() < 0.4:
        cognome = gen.choice(COGNOMI_COMUNI)
    else:
        cognome = gen.choice(RADICI) + gen.choice(SUFFISSI)
    if gen.random() < 0.05:  # a double surname
        cognome += " " + gen.choice(COGNOMI_COMUNI)
    return cognome


def telefono(gen):
    if gen.random() < 0.6:
        cifre = "".join(str(gen.randrange(10)) for _ in range(7))
        numero = "3" + str(gen.randrange(20, 93)) + " " + cifre
        return "+39 " + numero if gen.random() < 0.3 else numero
    prefisso = gen.choice(PREFISSI_FISSI)
    cifre = "".join(str(gen.randrange(10)) for _ in range(10 - len(prefisso)))
    return prefisso + " " + cifre


def email(gen, nome, cognome):
    base_n = nome.lower().translate(PIANO)
    base_c = cognome.lower().translate(PIANO).replace("_", "")
    forma = gen.randrange(4)
    if forma == 0:
        locale = base_n + "." + base_c
    elif forma == 1:
        locale = base_n[0] + "." + base_c
    elif forma == 2:
        locale = base_n + base_c + str(gen.randrange(1950, 2010))
    else:
        locale = base_c + "." + base_n + str(gen.randrange(100))
    return locale + "@" + gen.choice(PROVIDER)


def contatti(n, seme):
    """The N lines, as bytes; the same N and seed always give the same lines."""
    gen = random.Random(seme)
    chiavi = []
    for _ in range(n):
        # One in twenty reuses the key of a contact already written: a homonym, or the
        # same person entered twice with another number.
        if chiavi and gen.random() < 0.05:
            nome, cognome = gen.choice(chiavi)
        else:
            nome, cognome = nome_a_caso(gen), cognome_a_caso(gen)
            if len(chiavi) < 100000:
                chiavi.append((nome, cognome))
            else:
                chiavi[gen.randrange(len(chiavi))] = (nome, cognome)
        riga = f"{nome};{cognome};{telefono(gen)};{email(gen, nome, cognome)}\n"
        yield riga.encode("utf-8")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("n", type=int, help="number of contacts")
    parser.add_argument("file", help="file to write")
    parser.add_argument("--seme", type=int, default=7, help="random seed (default 7)")
    args = parser.parse_args(argv)
    with open(args.file, "wb") as uscita:
        blocco = []
        for riga in contatti(args.n, args.seme):
            blocco.append(riga)
            if len(blocco) == 10000:
                uscita.write(b"".join(blocco))
                blocco.clear()
        uscita.write(b"".join(blocco))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
