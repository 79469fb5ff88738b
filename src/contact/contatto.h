#pragma once

#include <string>
#include <string_view>

/// One person's entry in the address book: four byte strings kept exactly as given.
/// The record enforces nothing; the rules on values live with whoever produces them.
class Contatto {
public:
    /// Stores the four texts in their fields (moved in); never fails.
    Contatto(std::string nome, std::string cognome, std::string telefono, std::string email);

    /// Returns a copy of the first name; throws std::bad_alloc when memory runs out.
    std::string getNome() const { return nome; }
    /// Returns a copy of the surname; throws std::bad_alloc when memory runs out.
    std::string getCognome() const { return cognome; }
    /// Returns a copy of the telephone number; throws std::bad_alloc when memory runs out.
    std::string getTelefono() const { return telefono; }
    /// Returns a copy of the e-mail address; throws std::bad_alloc when memory runs out.
    std::string getEmail() const { return email; }

    /// Replaces the first name; never fails.
    void setNome(std::string valore) { nome = std::move(valore); }
    /// Replaces the surname; never fails.
    void setCognome(std::string valore) { cognome = std::move(valore); }
    /// Replaces the telephone number; never fails.
    void setTelefono(std::string valore) { telefono = std::move(valore); }
    /// Replaces the e-mail address; never fails.
    void setEmail(std::string valore) { email = std::move(valore); }

    /// Returns the display text: surname, first name, telephone, e-mail, each on its own
    /// labelled line starting with "\n\t", and no line break at the end; throws
    /// std::bad_alloc when memory runs out.
    std::string toString() const;

private:
    std::string nome;
    std::string cognome;
    std::string telefono;
    std::string email;
};

/// The label before each field of a contact's display text, in the order they are shown:
/// surname, first name, telephone, e-mail.
inline constexpr std::string_view etichetteContatto[4] = {"\n\tCognome : ", "\n\tNome : ",
                                                         "\n\tTelefono : ", "\n\tE-Mail : "};

/// Appends to `testo` the display text of a contact with these four fields, as toString
/// gives it, for a contact not made yet; throws std::bad_alloc when memory runs out.
void aggiungiTestoContatto(std::string& testo, std::string_view nome, std::string_view cognome,
                           std::string_view telefono, std::string_view email);
