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
    Query SQL_Query{SQLConnection1};       // the run state, the ERP table probe, member points
    RowSet ClientDataSet1{SQLConnection1}; // the terminal roster; the cost stage's waiting costs;
                                           // the data check's orphan headers
    RowSet CDS_STOCK{SQLConnection1};      // posting: the machine table, a machine's row
    Query SQL_TQuery{SQLConnection1};      // posting: sales-order check
    RowSet CDS_T1{SQLConnection1};         // posting: existence checks and written rows of the
                                           // header, line, side-record and cost stages
    RowSet CDS_T2{SQLConnection1};         // posting: a line's product
    Query SQL_PRODSALE{SQLConnection1};    // posting: a line's pack
    Query SQLQuery1{SQLConnection1};       // posting: card linkage, costs onto lines, the data
                                           // check's removals, the voided-sales clean-up
    // back
    Query SQL_PosQuery{SQLCon_POS}; // collection: deletes of earlier copies
    Query Query1{SQLCon_POS};       // the back table probe
    RowSet CDS_PosM{SQLCon_POS};    // collection: the rows copied into the back
    Query SQLQuery2{SQLCon_POS};    // posting: transfer marks of headers, side records and costs
    RowSet CDS_S1{SQLCon_POS};      // posting: marked sales headers; the cost stage's back costs
    RowSet CDS_S2{SQLCon_POS};      // posting: sales lines of one header; marked side records
    // no database: a copy of another row set's rows
    RowSet aCDS1;
    // front
    Query SQL_LocQuery{SQLCon_Loc}; // collection: transfer marks of the front rows
    RowSet CDS_LocM{SQLCon_Loc};    // collection: the front rows of a stage
};

} // namespace qv::db
