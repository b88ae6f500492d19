#pragma once

#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <functional>

namespace qv::db {

// The agent's three connections and the statement objects and row sets that belong to
// each, by the names the system gives them. Lives as long as the agent; the connections'
// after-open hooks are wired here. A posting run hands each of its stages the objects that
// stage uses (post/PostingRun.h); the notes below say who else takes an object by name.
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
    void fillFront(std::string_view host, const FrontProfile& profile);

    Connection SQLConnection1{"SQLConnection1"}; // ERP
    Connection SQLCon_POS{"SQLCon_POS"};         // back
    Connection SQLCon_Loc{"SQLCon_Loc"};         // front, closes itself when idle

    // ERP
    Query SQL_Query{SQLConnection1};       // the run state, the ERP table probe
    RowSet ClientDataSet1{SQLConnection1}; // the terminal roster
    RowSet CDS_STOCK{SQLConnection1};
    Query SQL_TQuery{SQLConnection1};
    RowSet CDS_T1{SQLConnection1};
    RowSet CDS_T2{SQLConnection1};
    Query SQL_PRODSALE{SQLConnection1};
    Query SQLQuery1{SQLConnection1};
    // back
    Query SQL_PosQuery{SQLCon_POS}; // collection: deletes of earlier copies
    Query Query1{SQLCon_POS};       // the back table probe
    RowSet CDS_PosM{SQLCon_POS};    // collection: the rows copied into the back
    Query SQLQuery2{SQLCon_POS};
    RowSet CDS_S1{SQLCon_POS};
    RowSet CDS_S2{SQLCon_POS};
    // no database: a copy of another row set's rows
    RowSet aCDS1;
    // front
    Query SQL_LocQuery{SQLCon_Loc}; // collection: transfer marks of the front rows
    RowSet CDS_LocM{SQLCon_Loc};    // collection: the front rows of a stage
};

} // namespace qv::db
