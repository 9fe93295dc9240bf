// What the tests keep, outside every layer.
