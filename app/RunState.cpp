/*
 * Reads and writes the state in TRAN_STATE and decides from it whether a timed run may begin.
 * handshake is built on read and set, which share one statement object, so each closes and clears
 * it before adding its own SQL.
 */
#include "app/RunState.h"

#include "db/NumberText.h"
#include "db/Text.h"

namespace qv::app {

int RunState::read(std::string* text, bool* row)
{
    query_.close();
    query_.clear();
    query_.add("SELECT STATE FROM TRAN_STATE ");
    query_.open();
    if (row)
        *row = !query_.eof();
    const std::string state = query_.field("STATE").asText();
    if (text)
        *text = state;
    return db::wholeNumberOr(db::trimmed(state), 0);
}

void RunState::set(char state)
{
    query_.close();
    query_.clear();
    query_.add(std::string("UPDATE TRAN_STATE SET STATE = '") + state + "' ");
    query_.execute();
}

RunState::Handshake RunState::handshake(const std::function<bool()>& claimLease,
                                        const std::function<void(const std::string&)>& found)
{
    std::string text;
    bool row = false;
    const int first = read(&text, &row);
    found(text);
    if (!row)
        return Handshake::NoRow;
    if (first == 1)
        return Handshake::HeldByManualRun;
    // Read again: the state the lease and the take are decided on.
    const int state = read();
    // The claim precedes the write, so a refusal leaves the state untouched. A state that has
    // become 1 since the first read skips both.
    if ((state == 0 || state == 2) && !claimLease())
        return Handshake::HeldByOtherAgent;
    if (state == 0)
        set('2');
    // Read back from the table, so a state changed meanwhile ends in Close.
    return read() == 2 ? Handshake::Go : Handshake::Close;
}

} // namespace qv::app
