-- The product database's tables as the programs' tests and the demo use
-- them (PostgreSQL). Loaded into a schema of the caller's own; the programs
-- reach it through KDSCHEMA, or unqualified through the role's search path.
CREATE TABLE "GeoObjects" (
  "Id" integer,
  "OriginId" varchar(255),
  "Name" text,
  "OriginData" text,
  "Latitude" float8,
  "Longitude" float8,
  "UTCLastUpdate" timestamp(3),
  "LayerId" integer,
  "Type" integer,
  "Enable" integer,
  "Description" text
);
CREATE TABLE "Layers" ("Id" integer, "Name" text);
CREATE TABLE "Icons" ("Id" integer, "IconName" text);
CREATE TABLE "CurrentOperations" (
  "Operation" varchar(128),
  "ReceiveTimeUTC" timestamp(3),
  "SavedTimeUTC" timestamp(3)
);
CREATE TABLE "Cars" ("ID" serial, "ATNumber" varchar(255), "OID" varchar(255));
