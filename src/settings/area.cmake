tallyfern_area(settings DEPENDS model platform log async storage providers providers/claude TESTS settings)
