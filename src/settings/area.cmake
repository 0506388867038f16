tallyfern_area(settings LAYER settings DEPENDS model platform log async storage providers TESTS settings)
