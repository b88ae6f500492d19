/*
  Run-state table of the ERP database, with the layout the agent uses when
  it creates the table itself, and its single row in the idle state.  The
  agent never inserts this row, so a site (or a test) must.

    isql-fb -q -user SYSDBA /path/erp.fdb -i site/erp_state.sql

  STATE: '0' idle, '1' a manual run holds the databases, '2' an agent run
  is in progress.  REMARK is not used by the agent.
*/

SET SQL DIALECT 3;

CREATE TABLE TRAN_STATE (
  STATE VARCHAR(1) NOT NULL,
  REMARK VARCHAR(20),
  PRIMARY KEY (STATE)
);

COMMIT;

INSERT INTO TRAN_STATE (STATE) VALUES ('0');

COMMIT;
