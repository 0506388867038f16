tallyfern_area(model LAYER base TESTS model)
