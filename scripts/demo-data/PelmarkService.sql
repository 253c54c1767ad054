-- PelmarkService's school objects (layer 3, OriginIds from its school file)
-- and its two heartbeat rows.
INSERT INTO korda."GeoObjects" ("OriginId", "Name", "Description", "Latitude", "Longitude", "LayerId", "Type") VALUES
  ('school_5', 'Школа 5', 'Учебный корпус', 55.7558, 37.6173, 3, 1),
  ('school_7', 'Гимназия', 'Главный корпус', 55.7420, 37.6290, 3, 1);

INSERT INTO korda."CurrentOperations" ("Operation") VALUES ('getStations'), ('getWhoIsInWP');
