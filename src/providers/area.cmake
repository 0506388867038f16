tallyfern_area(providers LAYER data DEPENDS model platform log storage TESTS providers)
