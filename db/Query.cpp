/*
 * Joins the collected lines into one statement and runs it on the connection, closing the cursor
 * of the previous statement first.
 */
#include "db/Query.h"

#include "db/SqlText.h"

namespace qv::db {

std::string Query::text() const { return joinLines(lines_); }

void Query::execute()
{
    cursor_.close();
    connection_->execute(text());
}

long Query::executeCounted()
{
    cursor_.close();
    return connection_->executeCounted(text());
}

void Query::open()
{
    cursor_.close();
    cursor_.setReadOnly(true);
    cursor_.setCommandText(text());
    cursor_.open();
}

} // namespace qv::db
