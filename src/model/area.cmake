tallyfern_area(model TESTS model)
