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
    // host + ":" + path as the database, logged into as the rules allow.
    void fillFront(std::string_view host, std::string_view path, std::string_view password,
                   const LoginRules& rules = {});

    Connection SQLConnection1{"SQLConnection1"}; // ERP
    Connection SQLCon_POS{"SQLCon_POS"};         // back
    Connection SQLCon_Loc{"SQLCon_Loc"};         // front, closes itself when idle

    // ERP
    Query SQL_Query{SQLConnection1}; // run state, the ERP table probe, member points
    RowSet ClientDataSet1{SQLConnection1}; // the terminal roster
    RowSet CDS_STOCK{SQLConnection1};      // posting: machine rows
    Query SQL_TQuery{SQLConnection1};      // posting: sales-order check
    RowSet CDS_T1{SQLConnection1};         // posting: existence checks and written rows
    RowSet CDS_T2{SQLConnection1};         // posting: products
    Query SQL_PRODSALE{SQLConnection1};    // posting: packs
    Query SQLQuery1{SQLConnection1};       // posting: card linkage
    // back
    Query SQL_PosQuery{SQLCon_POS};
    Query Query1{SQLCon_POS}; // the back table probe
    RowSet CDS_PosM{SQLCon_POS};
    Query SQLQuery2{SQLCon_POS}; // posting: transfer marks of the sales headers
    RowSet CDS_S1{SQLCon_POS};   // posting: marked sales headers
    RowSet CDS_S2{SQLCon_POS};   // posting: sales lines of one header
    // no database: a copy of another row set's rows
    RowSet aCDS1;
    // front
    Query SQL_LocQuery{SQLCon_Loc};
    RowSet CDS_LocM{SQLCon_Loc};
};

} // namespace qv::db
