-- Telvar's part of the product database: its heartbeat row and the vehicles
-- table it adds new terminals to (unqualified in its statement, so in the
-- schema named after the user, "korda").
SET search_path TO korda;

CREATE TABLE IF NOT EXISTS "Cars" ("ID" serial PRIMARY KEY, "ATNumber" text, "OID" integer);

INSERT INTO "CurrentOperations" ("Operation") VALUES ('Protocol_EGTS');
