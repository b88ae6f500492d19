#pragma once

#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <functional>

namespace qv::db {

// The agent's three connections and the statement objects and row sets that belong to
// each. Lives as long as the agent; the connections' after-open hooks are wired here.
class Databases {
public:
    // erpSource gives the ERP connection's whole parameter list; it is asked on every open.
    explicit Databases(std::function<ParamList()> erpSource);
    Databases(const Databases&) = delete;
    Databases& operator=(const Databases&) = delete;

    // Closes the back connection and sets the back profile (database string, password).
    void fillBack(std::string_view database, std::string_view password);
    // Closes the front connection and sets the front profile for one terminal:
    // host + ":" + path as the database.
    void fillFront(std::string_view host, std::string_view path, std::string_view password);

    Connection SQLConnection1{"SQLConnection1"}; // ERP
    Connection SQLCon_POS{"SQLCon_POS"};         // back
    Connection SQLCon_Loc{"SQLCon_Loc"};         // front, closes itself when idle

    // ERP
    Query SQL_Query{SQLConnection1}; // run state and the ERP table probe
    RowSet ClientDataSet1{SQLConnection1}; // the terminal roster
    // back
    Query SQL_PosQuery{SQLCon_POS};
    Query Query1{SQLCon_POS}; // the back table probe
    RowSet CDS_PosM{SQLCon_POS};
    // front
    Query SQL_LocQuery{SQLCon_Loc};
    RowSet CDS_LocM{SQLCon_Loc};
};

} // namespace qv::db
