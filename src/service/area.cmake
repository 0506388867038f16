tallyfern_area(service DEPENDS model platform log async storage providers settings TESTS providers refresh pacing)
