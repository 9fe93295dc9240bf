// The header the calendar reaches for.
